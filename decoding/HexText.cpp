/*
 * Converts bytes to uppercase two-character hex through a table built at compile time, and parses
 * hex text into a signed 32-bit value, stopping at the first non-hex character.
 */
#include "Module1.h"

namespace Module1 {
namespace {

// Entries 2*b and 2*b+1 hold the high and low digit of byte b; for example, b = 0x3F puts '3' and
// 'F' at 126 and 127.
constexpr std::array<char, 512> MakeHexTable() {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> table{};
    for (int b = 0; b < 256; ++b) {
        table[2 * b] = digits[b >> 4];
        table[2 * b + 1] = digits[b & 15];
    }
    return table;
}
constexpr std::array<char, 512> kHexTable = MakeHexTable();

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool HasPrefix(std::string_view text, char first, char second) {
    // The second character may be the given uppercase letter or its lowercase form, so 0x, 0X, &h
    // and &H all match.
    return text.size() >= 2 && text[0] == first &&
           (text[1] == second || text[1] == second - 'A' + 'a');
}

}  // namespace

std::string_view ByteToHex(std::uint8_t byte) {
    return {kHexTable.data() + 2 * byte, 2};
}

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    char* dst = out.data() + start;
    for (std::uint8_t b : bytes) {
        dst[0] = kHexTable[2 * b];
        dst[1] = kHexTable[2 * b + 1];
        dst += 2;
    }
}

std::int32_t HexToLong(std::string_view text) {
    if (HasPrefix(text, '0', 'X') || HasPrefix(text, '&', 'H')) text.remove_prefix(2);
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        const int v = HexDigitValue(c);
        if (v < 0) break;
        if (++digits > 8) return 0;  // does not fit 32 bits
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    if (digits == 0) return 0;
    // Up to four digits are read as 16 bits and sign-extended: "FFFF" gives -1, while "0000FFFF"
    // gives 65535.
    if (digits <= 4) return static_cast<std::int16_t>(value);
    return static_cast<std::int32_t>(value);
}

}  // namespace Module1
