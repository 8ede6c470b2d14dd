// Builders for payloads and recordings, shared by the decoding tests and the
// hardening tests. Standard C++ only.
//
// Payload layouts (bytes counted from 1; bytes 1-4 are never read):
//   icon         5: type 2, 6-7: length (big-endian), 8..: the BMP file
//   description  5: type 5, 6-7: length (little-endian), 8..: the text
//   chunk        5: type 4, 6-9: identifier, 13-14: chunk number
//                (little-endian), 15..: the chunk's data
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "KissFrames.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Filled(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Payload of an icon frame: four free bytes, type 2, big-endian length.
inline Bytes IconPayload(std::uint16_t length, const Bytes& data) {
    return Concat({{0xA1, 0xA2, 0xA3, 0xA4, 0x02,
                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)},
                   data});
}
inline Bytes IconPayload(const Bytes& bmp) { return IconPayload(static_cast<std::uint16_t>(bmp.size()), bmp); }

// Payload of a description frame: type 5, little-endian length.
inline Bytes DescriptionPayload(std::uint16_t length, const Bytes& text) {
    return Concat({{0xB1, 0xB2, 0xB3, 0xB4, 0x05,
                    static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)},
                   text});
}
inline Bytes DescriptionPayload(std::string_view text) {
    return DescriptionPayload(static_cast<std::uint16_t>(text.size()), Text(text));
}

// Payload of a thumbnail chunk frame: type 4, identifier, three free bytes,
// little-endian chunk number, data.
inline Bytes ChunkPayload(std::uint32_t id, std::uint16_t number, const Bytes& data) {
    return Concat({{0xC1, 0xC2, 0xC3, 0xC4, 0x04,
                    static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                    static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                    0x00, 0x00, 0x00,
                    static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)},
                   data});
}

// One KISS frame: FEND, command byte, escaped payload, FEND.
inline Bytes KissFrame(const Bytes& payload, std::uint8_t command = 0x00) { return kissframes::Frame(payload, command); }

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// Whole frames.
inline Bytes IconFrame(const Bytes& bmp) { return KissFrame(IconPayload(bmp)); }
inline Bytes DescriptionFrame(std::string_view text) { return KissFrame(DescriptionPayload(text)); }
inline Bytes ChunkFrame(std::uint32_t id, std::uint16_t number, const Bytes& data) {
    return KissFrame(ChunkPayload(id, number, data));
}
// A reception time: command 0x09, milliseconds since 1970 in 8 bytes, most
// significant first.
inline Bytes TimeFrame(std::int64_t ms) {
    Bytes payload(8);
    for (int i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ms) >> (56 - 8 * i));
    return KissFrame(payload, 0x09);
}

}  // namespace testsupport
