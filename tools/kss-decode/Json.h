// JSON text for kss-decode's output, files and live links alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "Utf8.h"

// Appends `text` as a JSON string, always valid JSON. Quotes and
// backslashes are escaped; newline, carriage return and tab get their short
// escapes, every other control character \u00XX. Well-formed UTF-8 passes
// unchanged; a byte outside it (a file name need not be UTF-8) reads as
// "\xE9" once parsed, as the name is shown everywhere else (Utf8.h).
inline void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        // A run of printable ASCII other than the two escaped goes as it is.
        std::size_t plain = 0;
        while (plain < text.size()) {
            const auto b = static_cast<unsigned char>(text[plain]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++plain;
        }
        if (plain > 0) {
            out.append(text.substr(0, plain));
            text.remove_prefix(plain);
            continue;
        }
        char32_t c = 0;
        const std::size_t length = Module1::DecodeUtf8(text, c);
        const auto b = static_cast<unsigned char>(text.front());
        if (length == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\\\x%02X", b);
            out += buf;
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    out += '"';
}

inline std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}
