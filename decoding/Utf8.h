// Names are bytes: what the system stores, reached unchanged; shown to
// people as UTF-8 text where they are UTF-8, with every other byte written
// out visibly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Module1 {

// Length of the well-formed UTF-8 sequence at the start of `s` and its code
// point, or 0 when the first byte doesn't begin one (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF).
std::size_t DecodeUtf8(std::string_view s, char32_t& c);

// Appends code point `c` (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// `bytes` (a file name, a path) as a person reads it, on one line: UTF-8
// stays as it is; a byte that is not part of well-formed UTF-8 is written
// "\xE9"; newline, carriage return and tab are "\n", "\r" and "\t", other
// control characters "\x01" and so on. Always valid UTF-8.
std::string ShownName(std::string_view bytes);
void AppendShownName(std::string& out, std::string_view bytes);

}  // namespace Module1
