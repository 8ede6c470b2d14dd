/*
 * Builds KISS frames and the payloads of icon, thumbnail chunk, description and other frames as
 * byte vectors. The payload builders check sizes, lay out the fields at fixed byte positions and
 * return the payload; AppendFrame then wraps any payload, behind its command byte, in FENDs with
 * escapes.
 */
#include "KissFrames.h"

#include <algorithm>
#include <stdexcept>

namespace kissframes {
namespace {

// Writes the 32-bit value high byte first: 0x01020304 gives 01 02 03 04.
void PutTag(Bytes& p, std::uint32_t tag) {
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<std::uint8_t>(tag >> shift));
}

}  // namespace

void AppendFrame(Bytes& out, std::uint8_t command, std::span<const std::uint8_t> payload) {
    // Worst case every byte doubles; write through a pointer and trim after.
    const std::size_t start = out.size();
    // Sizes for the worst case, the command and every payload byte escaped to two bytes, plus both
    // FENDs: a 3-byte payload reserves 2 * 4 + 2 = 10 bytes.
    out.resize(start + 2 * (payload.size() + 1) + 2);
    std::uint8_t* dst = out.data() + start;
    *dst++ = kFend;
    const auto put = [&dst](std::uint8_t b) {
        if (b == kFend) {
            *dst++ = kFesc;
            *dst++ = kTfend;
        } else if (b == kFesc) {
            *dst++ = kFesc;
            *dst++ = kTfesc;
        } else {
            *dst++ = b;
        }
    };
    put(command);
    for (std::uint8_t b : payload) put(b);
    *dst++ = kFend;
    // Trims the surplus so out ends right after the closing FEND; a 3-byte payload with no FEND or
    // FESC in it leaves 1 + 1 + 3 + 1 = 6 bytes.
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

Bytes IconPayload(std::uint32_t tag, std::span<const std::uint8_t> bmp) {
    // The length goes into two bytes, high byte first, so anything above 32767 is refused before
    // any byte is written.
    if (bmp.size() > kMaxIconSize) throw std::length_error("icon larger than 32767 bytes");
    Bytes p;
    p.reserve(7 + bmp.size());
    PutTag(p, tag);
    p.push_back(kTypeIcon);
    p.push_back(static_cast<std::uint8_t>(bmp.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(bmp.size()));
    p.insert(p.end(), bmp.begin(), bmp.end());
    return p;
}

Bytes ChunkPayload(std::uint32_t tag, std::uint32_t identifier, std::uint16_t number,
                   std::span<const std::uint8_t> data) {
    if (data.size() > kChunkSize) throw std::length_error("chunk larger than 200 bytes");
    Bytes p;
    p.reserve(14 + data.size());
    PutTag(p, tag);
    p.push_back(kTypeThumbnailChunk);
    PutTag(p, identifier);
    // Three zero bytes fill bytes 10-12; the chunk number then goes low byte first, so number
    // 0x0102 gives 02 01.
    p.insert(p.end(), 3, 0);
    p.push_back(static_cast<std::uint8_t>(number));
    p.push_back(static_cast<std::uint8_t>(number >> 8));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

Bytes DescriptionPayload(std::uint32_t tag, std::string_view text, std::uint32_t identifier) {
    if (text.size() > kMaxDescriptionSize) throw std::length_error("description longer than 90 bytes");
    if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("zero byte in description");
    Bytes p;
    p.reserve(101);
    PutTag(p, tag);
    p.push_back(kTypeDescription);
    // Unlike the icon's, this length is written low byte first: 5 gives 05 00.
    p.push_back(static_cast<std::uint8_t>(text.size()));
    p.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    p.insert(p.end(), text.begin(), text.end());
    // Zero-pads to 97 bytes so the identifier lands at bytes 98-101; with 7 header bytes, the
    // 90-byte cap keeps the text inside bytes 8-97.
    p.resize(97, 0);
    PutTag(p, identifier);
    return p;
}

Bytes TextPayload(std::uint32_t tag, std::uint8_t type, std::string_view text) {
    Bytes p;
    p.reserve(5 + text.size());
    PutTag(p, tag);
    p.push_back(type);
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

}  // namespace kissframes
