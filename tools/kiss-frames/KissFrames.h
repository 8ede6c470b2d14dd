// Building blocks of a KISS recording: the KISS framing with its escapes,
// and frame payloads of the kinds the decoder knows (icon, thumbnail chunk,
// description) and a few it ignores. The one frame builder of the project:
// the generator, the engine's and the window's tests and the benchmarks all
// frame their bytes here. Standard C++ only.
//
// Payload bytes are counted from 1. Bytes 1-4 are never read by a receiver;
// a TNC puts a station and sequence tag there, and so do we. Byte 5 is the
// frame type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kissframes {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

inline constexpr std::uint8_t kCommandData = 0x00;
// Frames with this command byte are dropped by a receiver unread.
inline constexpr std::uint8_t kCommandDropped = 0x09;

inline constexpr std::uint8_t kTypeBeacon = 1;   // ignored by the decoder
inline constexpr std::uint8_t kTypeIcon = 2;
inline constexpr std::uint8_t kTypeStatus = 3;   // ignored by the decoder
inline constexpr std::uint8_t kTypeThumbnailChunk = 4;
inline constexpr std::uint8_t kTypeDescription = 5;

inline constexpr std::size_t kChunkSize = 200;
// Chunks are numbered 1..200; a higher number has no slot at the receiver.
inline constexpr std::size_t kMaxChunks = 200;
// Icon and description lengths are signed 16-bit fields.
inline constexpr std::size_t kMaxIconSize = 32767;
// A description's text sits in bytes 8..97; bytes 98-101 hold the
// thumbnail identifier, so the text can't be longer than 90 bytes.
inline constexpr std::size_t kMaxDescriptionSize = 90;

// Appends one frame: FEND, the command byte and the payload with every FEND
// written as FESC TFEND and every FESC as FESC TFESC, FEND.
void AppendFrame(Bytes& out, std::uint8_t command, std::span<const std::uint8_t> payload);
// The same as a frame of its own.
inline Bytes Frame(std::span<const std::uint8_t> payload, std::uint8_t command = kCommandData) {
    Bytes out;
    AppendFrame(out, command, payload);
    return out;
}

// Icon frame: bytes 6-7 the BMP file's length, high byte first; bytes 8.. the file.
Bytes IconPayload(std::uint32_t tag, std::span<const std::uint8_t> bmp);

// Thumbnail chunk frame: bytes 6-9 the identifier, 10-12 zero, 13-14 the
// chunk number, low byte first, 15.. the chunk's data (at most 200 bytes).
Bytes ChunkPayload(std::uint32_t tag, std::uint32_t identifier, std::uint16_t number,
                   std::span<const std::uint8_t> data);

// Description frame: bytes 6-7 the text length, low byte first; the text
// from byte 8, zero-padded up to byte 97; bytes 98-101 the identifier of
// the thumbnail it describes.
Bytes DescriptionPayload(std::uint32_t tag, std::string_view text, std::uint32_t identifier);

// A frame of another type (beacons, status texts): a receiver ignores it.
Bytes TextPayload(std::uint32_t tag, std::uint8_t type, std::string_view text);

// Number of chunks a thumbnail of `size` bytes travels in.
inline std::size_t ChunkCount(std::size_t size) { return (size + kChunkSize - 1) / kChunkSize; }

}  // namespace kissframes
