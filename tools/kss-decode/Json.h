// JSON text for kss-decode's output, files and live links alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Appends `text` as a JSON string. Quotes and backslashes are escaped;
// newline, carriage return and tab get their short escapes, every other
// control character \u00XX. Bytes from 0x80 up pass unchanged.
inline void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

inline std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}
