/*
 * Decodes one well-formed UTF-8 sequence at a time, encodes code points as UTF-8, and builds a
 * one-line display form of arbitrary bytes. AppendShownName walks the input with DecodeUtf8. It
 * copies each well-formed sequence unchanged and escapes, one byte at a time, control characters
 * and any byte that begins no well-formed sequence. ShownName wraps it with a fresh string.
 */
#include "Utf8.h"

#include <cstdio>

namespace Module1 {

std::size_t DecodeUtf8(std::string_view s, char32_t& c) {
    if (s.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        // An E0 lead with a second byte below A0 would be an overlong form of a code point under
        // U+0800. An ED lead above 9F would reach the surrogates.
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        // F0 needs 90 or more to avoid overlong forms, and F4 stops at 8F so nothing passes
        // U+10FFFF.
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as malformed, so its lead byte is escaped
    // on its own.
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
        // For "\xC3\xA9", c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (b & 0x3F);
    }
    return length;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendShownName(std::string& out, std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(bytes, c);
        // Only this first byte is escaped and consumed on failure, so for "\xC3" "A" the 'A' still
        // shows as itself.
        const auto b = static_cast<unsigned char>(bytes.front());
        if (length == 0 || c < 0x20 || c == 0x7F) {
            // The length check matters because a failed decode can leave c partly built: lead byte
            // CA sets c to 0x0A, which must not read as a newline.
            if (c == '\n' && length == 1) {
                out += "\\n";
            } else if (c == '\r' && length == 1) {
                out += "\\r";
            } else if (c == '\t' && length == 1) {
                out += "\\t";
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
            }
            bytes.remove_prefix(1);
            continue;
        }
        out.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
}

std::string ShownName(std::string_view bytes) {
    std::string out;
    // Every byte gives at least one output byte, so the input size is a lower bound.
    out.reserve(bytes.size());
    AppendShownName(out, bytes);
    return out;
}

}  // namespace Module1
