#!/usr/bin/env python3
"""Writes the hand-built seed recordings for the fuzzer into fuzz/corpus/.

Each seed is a small recording that reaches one part of the decoder, so the
fuzzer starts from valid frames of every type instead of having to find the
framing, the type byte and the field positions by itself. Payload layout:
bytes 1-4 unused, 5 type (2 icon, 4 thumbnail chunk, 5 description);
icon: 6-7 length (big-endian), 8.. BMP bytes; description: 6-7 length
(little-endian), 8.. text; chunk: 6-9 identifier, 13-14 number
(little-endian), 15.. data.
"""
import os
import struct
import sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def escape(body):
    out = bytearray()
    for b in body:
        if b == FEND:
            out += bytes([FESC, TFEND])
        elif b == FESC:
            out += bytes([FESC, TFESC])
        else:
            out.append(b)
    return bytes(out)


def frame(payload, command=0x00):
    return bytes([FEND]) + escape(bytes([command]) + payload) + bytes([FEND])


def icon(data, length=None):
    n = len(data) if length is None else length
    return frame(b"\x01\x02\x03\x04\x02" + struct.pack(">H", n & 0xFFFF) + data)


def description(text, length=None):
    n = len(text) if length is None else length
    return frame(b"\x00\x00\x00\x00\x05" + struct.pack("<H", n & 0xFFFF) + text)


def chunk(ident, number, data):
    return frame(b"\x00\x00\x00\x00\x04" + ident + b"\x00\x00\x00" +
                 struct.pack("<H", number & 0xFFFF) + data)


def reception_time(ms):
    # A 0x09 frame of exactly 8 bytes: when the next frames were received,
    # in milliseconds since 1970, most significant byte first.
    return frame(struct.pack(">q", ms), command=0x09)


def bmp(width=2, height=2):
    row = (width * 3 + 3) & ~3
    pixels = bytes([0x10, 0x80, 0xF0] * width + [0] * (row - width * 3)) * height
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def jpeg_like(size):
    # Starts and ends like a JPEG file; the middle holds every byte value,
    # FEND and FESC included, so the escapes are exercised.
    middle = bytes(i % 256 for i in range(size - 4))
    return b"\xFF\xD8" + middle + b"\xFF\xD9"


def thumbnail(ident, data):
    chunks = [data[i:i + 200] for i in range(0, len(data), 200)]
    out = b""
    for i, c in enumerate(chunks):
        out += chunk(ident, len(chunks) - i, c)
    return out


SEEDS = {
    "icon": icon(bmp()),
    "icon-short-and-negative": icon(b"BM\x00", length=40) + icon(b"", length=0x8000) + icon(b"BM"),
    "thumbnail-three-chunks": thumbnail(b"\x00\xA1\xB2\xC3", jpeg_like(600)) + description(b"a picture"),
    "thumbnail-out-of-order": chunk(b"\x12\x34\x56\x78", 2, b"B" * 200) + chunk(b"\x12\x34\x56\x78", 3, b"A" * 200)
    + chunk(b"\x9A\xBC\xDE\xF0", 1, b"C" * 150),
    "chunk-numbers": chunk(b"\x01\x01\x01\x01", 0, b"zero") + chunk(b"\x01\x01\x01\x01", -1, b"neg")
    + chunk(b"\x01\x01\x01\x01", 201, b"big") + chunk(b"\x01\x01\x01\x01", 200, b"top")
    + chunk(b"\x01\x01\x01\x01", 1, b"end"),
    "descriptions": description(b"line one\r\nline two\n") + description(b"AB\x00C", length=4)
    + description(b"", length=0) + description(b"cut", length=20) + description(b"\xC0\xDB\xFF"),
    "escapes": bytes([FEND, 0x00, 0, 0, 0, 0, 5, 9, 0, FESC, TFEND, FESC, TFESC, FESC, TFESC, TFEND,
                      FESC, FESC, TFEND, FESC, 0x41, FESC, FEND]),
    "framing": b"junk before the first FEND" + bytes([FEND, FEND, FEND]) + frame(b"\x00" * 19, command=0x09)
    + bytes([FEND, 0x00, FEND]) + b"\xC0\x00\x00\x00\x00\x00\x02\x00\x05BM",
    "split-across-files": thumbnail(b"\xCA\xFE\xBA\xBE", jpeg_like(400)) + icon(bmp(1, 1))
    + description(b"second half"),
    "icon-longest": icon(b"BM" + bytes(range(256)) * 128 + b"tail beyond the longest field", length=0x7FFF),
    "empty": b"",
    # Times before pictures, a time frame one byte too short and one too
    # long (both plain dropped frames), and a thumbnail that lacks chunks 4
    # and 2 of its 5, followed by one that lacks nothing.
    "times-and-missing-chunks": reception_time(1796989129123) + icon(bmp(1, 1))
    + frame(b"\x00" * 7, command=0x09) + frame(b"\x00" * 9, command=0x09)
    + reception_time(-1) + chunk(b"\x4B\x56\x01\x09", 5, b"5" * 200)
    + chunk(b"\x4B\x56\x01\x09", 3, b"3" * 200) + reception_time(0x7FFFFFFFFFFFFFFF)
    + chunk(b"\x4B\x56\x01\x09", 1, b"1" * 200) + description(b"lacks two chunks")
    + chunk(b"\x4B\x56\x01\x0A", 2, b"2" * 200) + chunk(b"\x4B\x56\x01\x0A", 1, b"1" * 200),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name + ".kss"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
