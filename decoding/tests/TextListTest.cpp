/*
 * Checks that TextList keeps a sequence of strings apart like a vector of strings. Entries stay
 * whole even when they are empty or hold NUL, CR or LF bytes. Equality depends on where each entry
 * ends. A list prints as a braced, quoted sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TextList.h"

namespace {

using Module1::TextList;

TEST(TextListTest, KeepsEntriesApartIncludingEmptyOnesAndAnyBytes) {
    TextList list;
    // The entries include a NUL inside one, made by giving the length 3, and empty strings at the
    // start, middle and end. A list that dropped empty entries or stopped at a NUL would fail the
    // size and element checks.
    const std::vector<std::string> entries = {"", "icon_1.bmp", std::string("a\0b", 3), "", "\xC0\xDB\r\n", ""};
    for (const auto& e : entries) list.push_back(e);
    ASSERT_EQ(list.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list[i], entries[i]) << i;
    EXPECT_EQ(list, entries);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), entries);
    EXPECT_EQ(list.back(), "");
    EXPECT_NE(std::find(list.begin(), list.end(), "\xC0\xDB\r\n"), list.end());

    // Lists that differ only in where one entry ends are not equal.
    EXPECT_FALSE((TextList{"ab", "c"} == TextList{"a", "bc"}));
    EXPECT_FALSE((TextList{"ab", "c"} == std::vector<std::string>{"a", "bc"}));

    std::ostringstream printed;
    printed << TextList{"x", ""};
    // Each entry is printed quoted and separated by ", ", so the empty last entry still shows as a
    // pair of quotes.
    EXPECT_EQ(printed.str(), "{ \"x\", \"\" }");

    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list, std::vector<std::string>{});
}

}  // namespace
