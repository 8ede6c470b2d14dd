/*
 * Tests for how chunk frames become thumbnail files. A chunk numbered 2 to 200 only fills its
 * 200-byte slot and raises the highest-chunk mark. Chunk 1 fills slot 1 and closes the thumbnail:
 * the file is slots mark down to 1, named from the closing chunk's identifier, and then the mark
 * drops back to 1. Slots keep their bytes from one thumbnail to the next.
 */
#include "TestSupport.h"

namespace {

using namespace testsupport;

using ThumbnailAssemblerTest = DecoderTest;

// Distinct 200-byte chunk data, so the order in a file is visible.
Bytes Chunk(std::uint8_t tag) { return Bytes(200, tag); }

TEST_F(ThumbnailAssemblerTest, ChunksAreWrittenHighestFirstWhenChunkOneArrives) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> order;
    } cases[] = {
        {"descending", {3, 2, 1}},
        {"out of order", {2, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, so the first case's slots and mark can't carry into the
        // second; only the fixture's output folder is shared.
        Module1::DecoderState fresh;
        fresh.outputDir = state.outputDir;
        for (std::uint16_t n : c.order) {
            // The tag is 0x10 times the chunk number, so chunk 3 holds 0x30 bytes and its place in
            // the file can be checked.
            Module1::DecodeFrame(fresh, ChunkPayload(0x00A1B2C3, n, Chunk(std::uint8_t(0x10 * n))));
            // Chunks 2 and 3 list nothing: a thumbnail exists only once chunk 1 closes it.
            if (n != 1) {
                EXPECT_TRUE(fresh.thumbnails.empty());
            }
        }
        EXPECT_EQ(fresh.thumbnails, std::vector<std::string>{"thumb_00A1B2C3.jpg"});
        EXPECT_EQ(Output("thumb_00A1B2C3.jpg"), Concat({Chunk(0x30), Chunk(0x20), Chunk(0x10)}));
        // Closing resets the mark, so the next thumbnail's size comes only from its own chunks.
        EXPECT_EQ(fresh.highestChunk, 1);
    }
}

TEST_F(ThumbnailAssemblerTest, LoneClosingChunkGivesOneChunk) {
    Decode(ChunkPayload(0x01020304, 1, Chunk(0x11)));
    EXPECT_EQ(Output("thumb_01020304.jpg"), Chunk(0x11));
    // Right after a written thumbnail the mark is back at 1.
    Decode(ChunkPayload(0x0A0B0C0D, 3, Chunk(0x33)));
    Decode(ChunkPayload(0x0A0B0C0D, 1, Chunk(0x31)));
    Decode(ChunkPayload(0x05060708, 1, Chunk(0x12)));
    EXPECT_EQ(Output("thumb_05060708.jpg"), Chunk(0x12));
}

TEST_F(ThumbnailAssemblerTest, MissingChunkTakesWhatItsSlotLastHeld) {
    // Thumbnail 2 never sends chunk 2, so its slot 2 still holds 0xA2 from thumbnail 1.
    Decode(ChunkPayload(0x1, 2, Chunk(0xA2)));
    Decode(ChunkPayload(0x1, 1, Chunk(0xA1)));
    for (std::uint16_t n : {5, 4, 3, 1}) Decode(ChunkPayload(0x2, n, Chunk(std::uint8_t(0xB0 + n))));
    EXPECT_EQ(Output("thumb_00000002.jpg"),
              Concat({Chunk(0xB5), Chunk(0xB4), Chunk(0xB3), Chunk(0xA2), Chunk(0xB1)}));
    // A slot never filled gives zeros.
    for (std::uint16_t n : {8, 1}) Decode(ChunkPayload(0x3, n, Chunk(0xC0)));
    // Mark 8 gives 1600 bytes: slots 7 and 6 were never filled, and slots 5 to 2 keep the bytes of
    // earlier thumbnails.
    EXPECT_EQ(Output("thumb_00000003.jpg"),
              Concat({Chunk(0xC0), Bytes(200, 0), Bytes(200, 0), Chunk(0xB5), Chunk(0xB4), Chunk(0xB3), Chunk(0xA2), Chunk(0xC0)}));
}

TEST_F(ThumbnailAssemblerTest, ChunkDataIsPaddedOrCutTo200Bytes) {
    // The 150-byte chunk is padded with 50 zeros, and the 260-byte one keeps only its first 200
    // bytes.
    Decode(ChunkPayload(0x7, 2, Filled(150, 1)));
    Decode(ChunkPayload(0x7, 1, Filled(260, 100)));
    EXPECT_EQ(Output("thumb_00000007.jpg"), Concat({Filled(150, 1), Bytes(50, 0), Filled(200, 100)}));
    // A shorter chunk replaces the whole slot, not just its start.
    Decode(ChunkPayload(0x8, 1, {9, 9}));
    EXPECT_EQ(Output("thumb_00000008.jpg"), Concat({{9, 9}, Bytes(198, 0)}));
}

TEST_F(ThumbnailAssemblerTest, NameComesFromTheClosingChunk) {
    // The identifier of chunk 2 plays no part in the name.
    Decode(ChunkPayload(0xAAAAAAAA, 2, Chunk(1)));
    Decode(ChunkPayload(0x0000BEEF, 1, Chunk(2)));
    EXPECT_EQ(state.thumbnails, std::vector<std::string>{"thumb_0000BEEF.jpg"});
    EXPECT_EQ(OutputNames(), std::vector<std::string>{"thumb_0000BEEF.jpg"});
}

TEST_F(ThumbnailAssemblerTest, SameIdentifierTwiceIsListedTwiceAndMergedIntoOneFile) {
    // The second copy carries other bytes for its one chunk: one copy votes
    // for each, and a tie keeps the earlier bytes (see GapFillingTest).
    Decode(ChunkPayload(0x1234, 1, Chunk(1)));
    Decode(ChunkPayload(0x1234, 1, Chunk(2)));
    EXPECT_EQ(state.thumbnails, (std::vector<std::string>{"thumb_00001234.jpg", "thumb_00001234.jpg"}));
    EXPECT_EQ(Output("thumb_00001234.jpg"), Chunk(1));
    ASSERT_EQ(state.conflicts.size(), 1u);
    EXPECT_EQ(state.conflicts[0].thumbnail, 1u);
    EXPECT_EQ(state.conflicts[0].chunk, 1);
    EXPECT_EQ(state.conflicts[0].votes, (std::vector<std::uint32_t>{1, 1}));
}

// With gaps not filled, each copy overwrites the file, no conflict is recorded and no chunk-maps
// file is written.
TEST_F(ThumbnailAssemblerTest, WithoutFillingGapsEveryCopyIsWrittenAsItCame) {
    state.fillGaps = false;
    Decode(ChunkPayload(0x1234, 1, Chunk(1)));
    Decode(ChunkPayload(0x1234, 1, Chunk(2)));
    EXPECT_EQ(Output("thumb_00001234.jpg"), Chunk(2));
    EXPECT_TRUE(state.conflicts.empty());
    EXPECT_FALSE(HasOutput(std::string(Module1::kChunkMapsName)));
}

TEST_F(ThumbnailAssemblerTest, ChunkNumbersWithoutASlotAreDropped) {
    // The mark is now 3. Each case below must leave it at 3 and list and write nothing.
    Decode(ChunkPayload(0x1, 3, Chunk(0x33)));
    ASSERT_EQ(state.highestChunk, 3);
    const struct {
        const char* what;
        Bytes payload;
    } cases[] = {
        {"chunk 0", ChunkPayload(0x9, 0, Chunk(0xEE))},
        {"negative chunk", ChunkPayload(0x9, 0xFFFF, Chunk(0xEE))},
        {"most negative chunk", ChunkPayload(0x9, 0x8000, Chunk(0xEE))},
        {"chunk 201", ChunkPayload(0x9, 201, Chunk(0xEE))},
        {"chunk 32767", ChunkPayload(0x9, 0x7FFF, Chunk(0xEE))},
        // Cut before the chunk number: it reads as 0.
        {"no chunk number", {0, 0, 0, 0, 0x04, 0, 0, 0, 9, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decode(c.payload);
        EXPECT_TRUE(state.thumbnails.empty());
        EXPECT_EQ(state.highestChunk, 3);
        EXPECT_TRUE(OutputNames().empty());
    }
    // Nothing of them reached a slot; the next closing chunk still works.
    Decode(ChunkPayload(0x1, 1, Chunk(0x31)));
    // Slot 3 holds 0x33, slot 2 was never filled, and slot 1 holds 0x31.
    EXPECT_EQ(Output("thumb_00000001.jpg"), Concat({Chunk(0x33), Bytes(200, 0), Chunk(0x31)}));
}

TEST_F(ThumbnailAssemblerTest, ChunkNumberIsLittleEndianAndMayBeCutToOneByte) {
    // Chunk number 0x0102 = 258 has no slot; 0x0201 = 513 neither; 0x0003 is 3.
    Decode(ChunkPayload(0x1, 0x0003, Chunk(3)));
    EXPECT_EQ(state.highestChunk, 3);
    // Payload cut after byte 13: the number is byte 13 alone, here 1.
    Bytes closing = ChunkPayload(0xCAFE, 1, {});
    closing.pop_back();
    ASSERT_EQ(closing.size(), 13u);
    Decode(closing);
    EXPECT_EQ(state.thumbnails, std::vector<std::string>{"thumb_0000CAFE.jpg"});
    // The mark is 3 from the first chunk, slot 2 was never filled, and slot 1 got no data, so the
    // last two chunks are zeros.
    EXPECT_EQ(Output("thumb_0000CAFE.jpg"), Concat({Chunk(3), Bytes(200, 0), Bytes(200, 0)}));
}

TEST_F(ThumbnailAssemblerTest, HighestSlotGivesA40000ByteFile) {
    // Chunk 200 raises the mark to its top, so 200 slots of 200 bytes make 40000 bytes: the first
    // byte comes from slot 200 and the last from slot 1.
    Decode(ChunkPayload(0x1, 200, Chunk(0xFF)));
    Decode(ChunkPayload(0x1, 1, Chunk(0x01)));
    const Bytes file = Output("thumb_00000001.jpg");
    ASSERT_EQ(file.size(), 40000u);
    EXPECT_EQ(file.front(), 0xFF);
    EXPECT_EQ(file.back(), 0x01);
}

}  // namespace
