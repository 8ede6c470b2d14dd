#include <gtest/gtest.h>

#include "Module1.h"

namespace {

using Module1::ByteToHex;
using Module1::HexToLong;

TEST(ByteToHexTest, TwoUpperCaseDigitsForEveryByte) {
    const struct { std::uint8_t byte; const char* hex; } cases[] = {
        {0, "00"}, {10, "0A"}, {15, "0F"}, {16, "10"}, {200, "C8"}, {255, "FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteToHex(c.byte), c.hex) << int(c.byte);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(HexToLong(std::string(ByteToHex(std::uint8_t(b)))), b);
}

TEST(ByteToHexTest, AppendHexWritesEveryByteInOrder) {
    std::string text = "x";
    const std::uint8_t bytes[] = {0x00, 0xA1, 0xB2, 0xC3, 0xFF};
    Module1::AppendHex(text, bytes);
    EXPECT_EQ(text, "x00A1B2C3FF");
}

TEST(HexToLongTest, HexNumberRule) {
    const struct { const char* text; std::int32_t value; } cases[] = {
        // 1 to 4 digits are a signed 16-bit value.
        {"&HFF", 255},
        {"&H00FF", 255},
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&H7FFF", 32767},
        {"&H0", 0},
        // 5 to 8 digits are a signed 32-bit value, leading zeros included.
        {"&H0FFFF", 65535},
        {"&H10000", 65536},
        {"&H7FFFFFFF", 2147483647},
        {"&H80000000", -2147483647 - 1},
        {"&HFFFFFFFF", -1},
        // More than 8 digits don't fit: the rule fails quietly with 0.
        {"&H100000000", 0},
        // No digits at all.
        {"&H", 0},
        {"", 0},
        {"0x", 0},
        {"zz", 0},
        // Prefixes in either case, or none.
        {"0x0a", 10},
        {"0X0A", 10},
        {"&h1f", 31},
        {"A", 10},
        {"ff", 255},
        // Digits end at the first character that isn't one.
        {"&H1G2", 1},
        {"12 34", 0x12},
        // Only a leading prefix counts; "&H" later on is no digit.
        {"1&H2", 1},
        {"&H&H12", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HexToLong(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
