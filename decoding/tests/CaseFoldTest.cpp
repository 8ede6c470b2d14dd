// The selection's order: full Unicode case folding, stray bytes after every
// character, equal names in the order given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseFold.h"
#include "Module1.h"

namespace {

using Module1::CaseFoldKey;
using Module1::LessWithoutCase;

// Names in the order the selection keeps them. Names in one group fold alike.
// Byte order (or folding A-Z only) would get most of these wrong.
const std::vector<std::vector<std::string>> kOrderedGroups = {
    {"1.kss"},
    {"10.kss"},  // '.' sorts before digits
    {"2.kss"},
    {"a.kss", "A.KSS"},
    {"b.kss"},
    {"B2.kss"},
    {"STRASSE.kss", "Stra\xC3\x9F" "e.kss", "STRA\xE1\xBA\x9E" "E.kss"},  // ß and ẞ fold to ss
    {"Strasse2.kss"},
    {"zebra.kss"},
    {"\xC3\xA4" "a.kss"},                              // äa
    {"\xC3\x84" "b.kss", "\xC3\xA4" "B.kss"},          // Äb, äB
    {"\xC3\x87" "a va.kss", "\xC3\xA7" "A VA.kss"},  // Ça va / ça va
    {"\xC3\x89" "cole.kss", "\xC3\xA9" "COLE.kss"},    // École, éCOLE
    {"\xC3\x89" "t\xC3\xA9.kss", "\xC3\xA9" "T\xC3\x89.kss"},  // Été, éTÉ
    {"\xC3\xBC" "bertragung 2.kss"},                   // übertragung 2
    {"\xC3\x9C" "bertragung.kss", "\xC3\xBC" "BERTRAGUNG.kss"},  // Übertragung
    {"\xC5\x92" "uvre.kss", "\xC5\x93" "uvre.kss"},    // Œuvre, œuvre
    // Not UTF-8: Latin-1 "Äa", "Äb", "äb". The stray byte sorts after every
    // character, by its value; the ASCII around it still folds.
    {"\xC4" "a.kss"},
    {"\xC4" "b.kss", "\xC4" "B.kss"},
    {"\xE4" "b.kss"},
};

TEST(CaseFoldTest, NamesCompareByTheirFoldedCharacters) {
    std::vector<std::pair<std::string, std::size_t>> names;  // name, group
    for (std::size_t g = 0; g < kOrderedGroups.size(); ++g)
        for (const std::string& name : kOrderedGroups[g]) names.emplace_back(name, g);

    // Every pair, both ways: this is also what makes the comparison a strict
    // weak order that std::sort can rely on.
    for (const auto& [a, ga] : names)
        for (const auto& [b, gb] : names)
            EXPECT_EQ(LessWithoutCase(a, b), ga < gb) << '"' << a << "\" < \"" << b << '"';
}

TEST(CaseFoldTest, SelectionIsSortedAndEqualNamesKeepTheirOrder) {
    // Given in reverse group order; within a group in the table's order.
    std::vector<std::string> given;
    for (auto g = kOrderedGroups.rbegin(); g != kOrderedGroups.rend(); ++g)
        given.insert(given.end(), g->begin(), g->end());
    std::vector<std::string> expected;
    for (const auto& group : kOrderedGroups) expected.insert(expected.end(), group.begin(), group.end());

    Module1::DecoderState state;
    Module1::SetSelectedFiles(state, given);
    EXPECT_EQ(state.selectedFiles, expected);

    // The same names, each group given the other way round, stay that way.
    std::vector<std::string> reversedTies;
    for (auto g = kOrderedGroups.rbegin(); g != kOrderedGroups.rend(); ++g)
        reversedTies.insert(reversedTies.end(), g->rbegin(), g->rend());
    Module1::SetSelectedFiles(state, reversedTies);
    std::vector<std::string> expectedTies;
    for (const auto& group : kOrderedGroups) expectedTies.insert(expectedTies.end(), group.rbegin(), group.rend());
    EXPECT_EQ(state.selectedFiles, expectedTies);
}

TEST(CaseFoldTest, CharactersFoldAsTheUnicodeTableSays) {
    struct Case {
        char32_t from;
        std::u32string to;
    };
    const Case cases[] = {
        {U'A', U"a"},        {U'z', U"z"},        {U'1', U"1"},
        {U'I', U"i"},        // not the Turkic dotless i
        {0x00C4, U"\u00E4"}, {0x00E4, U"\u00E4"}, {0x00C9, U"\u00E9"}, {0x00DC, U"\u00FC"},
        {0x00DF, U"ss"},     {0x1E9E, U"ss"},     {0xFB03, U"ffi"},     {0x0130, U"i\u0307"},
        {0x0100, U"\u0101"}, {0x0101, U"\u0101"}, {0x0152, U"\u0153"}, {0x0178, U"\u00FF"},
        {0x03A3, U"\u03C3"}, {0x03C2, U"\u03C3"}, {0x0390, U"\u03B9\u0308\u0301"},
        {0x212A, U"k"},      {0x2126, U"\u03C9"}, {0x0400, U"\u0450"}, {0x0410, U"\u0430"},
        {0x24B6, U"\u24D0"}, {0xFF21, U"\uFF41"}, {0x10400, U"\U00010428"}, {0x1E921, U"\U0001E943"},
        {0x4E2D, U"\u4E2D"}, {0x10FFFF, U"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        std::u32string out;
        Module1::AppendCaseFold(out, c.from);
        EXPECT_EQ(out, c.to) << std::hex << static_cast<unsigned long>(c.from);
    }
}

TEST(CaseFoldTest, GeneratedTableIsSortedForItsSearch) {
    using namespace Module1::casefold;
    ASSERT_GT(kSimpleRunCount, 100u);
    ASSERT_GT(kFullFoldCount, 50u);
    for (std::size_t i = 0; i < kSimpleRunCount; ++i) {
        const SimpleRun& run = kSimpleRuns[i];
        EXPECT_GE(run.count, 1);
        EXPECT_TRUE(run.step == 1 || run.step == 2);
        EXPECT_NE(run.delta, 0);
        if (i + 1 < kSimpleRunCount) {
            EXPECT_LT(run.first + static_cast<char32_t>((run.count - 1) * run.step), kSimpleRuns[i + 1].first)
                << "run " << i << " overlaps the next";
        }
    }
    for (std::size_t i = 0; i + 1 < kFullFoldCount; ++i) EXPECT_LT(kFullFolds[i].from, kFullFolds[i + 1].from);
}

TEST(CaseFoldTest, BytesOutsideWellFormedUtf8StandForThemselves) {
    constexpr char32_t stray = 0x110000;
    struct Case {
        const char* what;
        std::string name;
        std::u32string key;
    };
    const Case cases[] = {
        {"two-byte", "\xC3\x84", U"\u00E4"},
        {"three-byte", "\xE2\x82\xAC", U"\u20AC"},
        {"four-byte", "\xF0\x90\x90\x80", U"\U00010428"},
        {"lone continuation", "a\x80" "B", {U'a', stray + 0x80, U'b'}},
        {"overlong slash", "\xC0\xAF", {stray + 0xC0, stray + 0xAF}},
        {"overlong three-byte", "\xE0\x80\xAF", {stray + 0xE0, stray + 0x80, stray + 0xAF}},
        {"surrogate", "\xED\xA0\x80", {stray + 0xED, stray + 0xA0, stray + 0x80}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {stray + 0xF4, stray + 0x90, stray + 0x80, stray + 0x80}},
        {"cut off at the end", "X\xE2\x82", {U'x', stray + 0xE2, stray + 0x82}},
        {"cut off by ASCII", "\xC3" "A", {stray + 0xC3, U'a'}},
        {"Latin-1 name", "\xC4" "B", {stray + 0xC4, U'b'}},
        {"empty", "", U""},
    };
    for (const Case& c : cases) EXPECT_EQ(CaseFoldKey(c.name), c.key) << c.what;
}

}  // namespace
