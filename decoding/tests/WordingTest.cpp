// Chunk counts, runs of chunk numbers and failure counts as users read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Wording.h"

namespace {

// An en dash in UTF-8, between the ends of a run.
const std::string kDash = "\xE2\x80\x93";

TEST(WordingTest, ChunkNumbersAsRuns) {
    const struct {
        std::vector<int> numbers;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{6}, "6"},
        {{1, 2}, "1" + kDash + "2"},
        {{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}, "1" + kDash + "5, 7" + kDash + "12"},
        {{12, 3, 1, 2, 9}, "1" + kDash + "3, 9, 12"},  // any order in
        {{4, 4, 5}, "4" + kDash + "5"},                // a number twice counts once
        {{2, 4, 6}, "2, 4, 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(Module1::ChunkRangesText(c.numbers), c.text) << c.text;
}

TEST(WordingTest, ChunkCountsAndHowManyArrived) {
    EXPECT_EQ(Module1::ChunkCountText(1), "1 chunk");
    EXPECT_EQ(Module1::ChunkCountText(0), "0 chunks");
    EXPECT_EQ(Module1::ChunkCountText(12), "12 chunks");
    EXPECT_EQ(Module1::ChunksOfText(3, 12), "3 of 12 chunks");
    EXPECT_EQ(Module1::ChunksOfShortText(3, 12, 0), "3 of 12 chunks");
    EXPECT_EQ(Module1::ChunksOfShortText(3, 12, 2), "3 of 12, 2 missing");
}

TEST(WordingTest, FailuresNotKeptInFull) {
    EXPECT_EQ(Module1::MoreFailuresText(1), "and 1 more failure");
    EXPECT_EQ(Module1::MoreFailuresText(7), "and 7 more failures");
}

}  // namespace
