// Field reads on a payload's hex text, computed straight from the bytes.
//
// A field is a run of hex-text positions read with the hex number rule, and a
// run that reaches past the end of the text is cut short. All fields the
// decoder reads start on a byte boundary, so a 16-bit field has three
// outcomes: both bytes present (four digits, a signed 16-bit value), only
// the first present (two digits, 0..255), or none (no digits, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "DecodeEvents.h"

namespace Module1::fields {

using Payload = std::span<const std::uint8_t>;

// Payload byte k (counted from 1) as a two-digit field; 0 past the end.
inline std::int32_t Byte(Payload p, std::size_t k) {
    return k <= p.size() ? p[k - 1] : 0;
}

// Bytes k and k+1 read as one four-digit field (k is the high byte).
inline std::int32_t BigEndian16(Payload p, std::size_t k) {
    if (p.size() > k) return static_cast<std::int16_t>((p[k - 1] << 8) | p[k]);
    return Byte(p, k);
}

// Bytes k and k+1 read as the digits of byte k+1 followed by those of byte k
// (k is the low byte). With only byte k present the field is its two digits.
inline std::int32_t LittleEndian16(Payload p, std::size_t k) {
    if (p.size() > k) return static_cast<std::int16_t>((p[k] << 8) | p[k - 1]);
    return Byte(p, k);
}

// Payload bytes from k (counted from 1) to the end; empty past the end.
inline Payload From(Payload p, std::size_t k) {
    return k <= p.size() ? p.subspan(k - 1) : Payload{};
}

inline constexpr std::size_t kTypeByte = 5;
inline constexpr std::size_t kLengthByte = 6;      // icon and description length
inline constexpr std::size_t kDataByte = 8;        // icon bytes, description text
inline constexpr std::size_t kIdentifierByte = 6;  // thumbnail identifier, 4 bytes
inline constexpr std::size_t kIdentifierBytes = 4;
inline constexpr std::size_t kChunkNumberByte = 13;
inline constexpr std::size_t kChunkDataByte = 15;

inline constexpr std::int32_t kTypeIcon = 2;
inline constexpr std::int32_t kTypeThumbnailChunk = 4;
inline constexpr std::int32_t kTypeDescription = 5;

// The one reading of what a data frame's payload carries.
inline FrameKind KindOf(Payload payload) {
    switch (Byte(payload, kTypeByte)) {
        case kTypeIcon: return FrameKind::Icon;
        case kTypeThumbnailChunk: return FrameKind::ThumbnailChunk;
        case kTypeDescription: return FrameKind::Description;
        default: return FrameKind::OtherData;
    }
}

// A thumbnail chunk's number (bytes 13-14, low byte first).
inline std::int32_t ChunkNumber(Payload payload) { return LittleEndian16(payload, kChunkNumberByte); }

// A thumbnail chunk's identifier bytes: four, fewer when the payload ends early.
inline Payload IdentifierBytes(Payload payload) {
    const Payload id = From(payload, kIdentifierByte);
    return id.first(id.size() < kIdentifierBytes ? id.size() : kIdentifierBytes);
}

// Icon frame: bytes 6-7 give the length N of the BMP file that follows from
// byte 8. The file gets exactly N bytes: the ones the payload holds, then
// zero bytes for what it lacks; a zero or negative N gives an empty file.
struct IconBytes {
    Payload present;    // the file's first bytes, from the payload
    std::size_t zeros;  // zero bytes after them
};
inline IconBytes IconFileBytes(Payload payload) {
    const std::int32_t length = BigEndian16(payload, kLengthByte);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const Payload data = From(payload, kDataByte);
    const std::size_t present = wanted < data.size() ? wanted : data.size();
    return {data.first(present), wanted - present};
}

// The bytes the decode pass writes for an icon frame: its present bytes
// and the zeros after them.
inline void IconFile(Payload payload, std::vector<std::uint8_t>& out) {
    const IconBytes file = IconFileBytes(payload);
    out.assign(file.present.size() + file.zeros, 0);
    if (!file.present.empty()) std::memcpy(out.data(), file.present.data(), file.present.size());
}

// Description frame: bytes 6-7 give the length L (low byte first) of the
// text from byte 8. The text ends after L bytes, at the payload's end or at
// its first zero byte, whichever comes first.
inline std::string_view DescriptionText(Payload payload) {
    const std::int32_t length = LittleEndian16(payload, kLengthByte);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const Payload data = From(payload, kDataByte);
    const std::size_t present = wanted < data.size() ? wanted : data.size();
    const auto* text = reinterpret_cast<const char*>(data.data());
    const void* zero = present > 0 ? std::memchr(text, 0, present) : nullptr;
    return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : present};
}

}  // namespace Module1::fields
