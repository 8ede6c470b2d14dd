// What each picture went through: when it was received, and which chunks a
// thumbnail lacked.
#include "TestSupport.h"

namespace {

using namespace testsupport;

using Times = std::vector<std::int64_t>;
constexpr std::int64_t kNone = Module1::kNoTime;
constexpr std::int64_t kT1 = 1797161929123;  // 2026-12-13T11:38:49.123Z
constexpr std::int64_t kT2 = kT1 + 1000;

// Every chunk frame carries 200 bytes, all equal to the low byte of its number, so chunks with
// different numbers below 256 hold different bytes.
Bytes Chunk(std::uint32_t id, std::uint16_t number) { return ChunkFrame(id, number, Bytes(200, std::uint8_t(number))); }

// Reception times in the order the decoder recorded them: one per icon and one per thumbnail.
struct Decoded {
    Times icons, thumbnails;
};

// Decodes `recording` as one stream, fed in pieces of `piece` bytes (0: whole).
Decoded DecodeStream(const Bytes& recording, std::size_t piece = 0) {
    Module1::MemorySink sink;
    Module1::DecoderState state;
    state.sink = &sink;
    Module1::FrameSplitter splitter(state);
    // Zero becomes one more than the size, so the loop makes a single Feed of the whole recording.
    // With piece 5 and 12 bytes it feeds 5, 5 and 2 bytes, and an empty recording feeds nothing.
    if (piece == 0) piece = recording.size() + 1;
    for (std::size_t at = 0; at < recording.size(); at += piece)
        splitter.Feed(std::span(recording).subspan(at, std::min(piece, recording.size() - at)));
    splitter.Finish();
    // Finish ends the stream, so no time may be left over for whatever is decoded next.
    EXPECT_EQ(state.receptionTime, kNone);
    return {state.iconTimes, state.thumbnailTimes};
}

TEST(ReceptionTimeTest, LastTimeFrameBeforeTheCompletingFrame) {
    // Under command 0x09, payloads of 7 and 9 bytes fall on either side of the eight bytes a time
    // frame carries. The 0x00 frame has eight bytes but another command. None of them may replace
    // kT1.
    const Bytes shortTime = KissFrame(Bytes(7, 0x01), 0x09);
    const Bytes longTime = KissFrame(Bytes(9, 0x01), 0x09);
    const Bytes dataCommandTime = KissFrame(Bytes(8, 0x01), 0x00);  // 8 bytes, but a data frame
    // In the thumbnail case, chunks 3 and 2 arrive under kT1 and closing chunk 1 under kT2, so the
    // thumbnail gets kT2. The last case's value holds the bytes 0xC0 and 0xDB, which KISS escapes
    // inside a frame.
    const struct {
        const char* what;
        Bytes recording;
        Times icons, thumbnails;
    } cases[] = {
        {"no time frame", Concat({IconFrame({1}), Chunk(1, 1)}), {kNone}, {kNone}},
        {"one time for everything after it", Concat({TimeFrame(kT1), IconFrame({1}), Chunk(1, 1), IconFrame({2})}),
         {kT1, kT1}, {kT1}},
        {"the last one counts", Concat({TimeFrame(kT1), TimeFrame(kT2), IconFrame({1})}), {kT2}, {}},
        {"pictures before the first time have none", Concat({IconFrame({1}), TimeFrame(kT1), IconFrame({2})}),
         {kNone, kT1}, {}},
        {"a thumbnail takes the time of its closing chunk",
         Concat({TimeFrame(kT1), Chunk(2, 3), Chunk(2, 2), TimeFrame(kT2), Chunk(2, 1)}), {}, {kT2}},
        {"7 or 9 bytes, or another command, are no time",
         Concat({TimeFrame(kT1), shortTime, longTime, dataCommandTime, IconFrame({1})}), {kT1}, {}},
        {"before 1970 and the extremes",
         Concat({TimeFrame(-1), IconFrame({1}), TimeFrame(0), IconFrame({2}),
                 TimeFrame(std::numeric_limits<std::int64_t>::max()), IconFrame({3})}),
         {-1, 0, std::numeric_limits<std::int64_t>::max()}, {}},
        {"escaped bytes in the time", Concat({TimeFrame(0x00C0DB00C0DBC0DB), IconFrame({1})}), {0x00C0DB00C0DBC0DB}, {}},
    };
    // Each case is decoded whole, one byte at a time, and in 5-byte pieces. Frame ends and escape
    // pairs then fall across Feed calls, and the times must come out the same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
            SCOPED_TRACE(piece);
            const Decoded d = DecodeStream(c.recording, piece);
            EXPECT_EQ(d.icons, c.icons);
            EXPECT_EQ(d.thumbnails, c.thumbnails);
        }
    }
}

using ReceptionTimePassTest = DecoderTest;

// The files are given as b, a, yet the icon times kT1, kNone, kT2 show a.kss decoded first. Its
// icon gets kT1, then b.kss's first icon has no time and its last gets kT2.
TEST_F(ReceptionTimePassTest, TimesDoNotCarryIntoTheNextFileOrStream) {
    const std::string a = Recording("a.kss", Concat({TimeFrame(kT1), IconFrame({1}), Chunk(3, 2)}));
    const std::string b = Recording("b.kss", Concat({IconFrame({2}), Chunk(3, 1), TimeFrame(kT2), IconFrame({3})}));
    Module1::SetSelectedFiles(state, {b, a});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.iconTimes, (Times{kT1, kNone, kT2}));
    // The thumbnail began in a.kss but was completed in b.kss, before its time.
    EXPECT_EQ(state.thumbnailTimes, Times{kNone});
    EXPECT_EQ(state.receptionTime, kNone);

    // A splitter's Finish ends its stream: a new one starts without a time.
    Module1::FrameSplitter splitter(state);
    splitter.Feed(TimeFrame(kT1));
    splitter.Finish();
    // This icon would take kT1 if the first Finish had not ended the stream.
    splitter.Feed(IconFrame({4}));
    splitter.Finish();
    EXPECT_EQ(state.iconTimes.back(), kNone);
    // Direct decoding of a payload has no stream and no time.
    Decode(IconPayload({5}));
    EXPECT_EQ(state.iconTimes.back(), kNone);
    // Every icon, however it was decoded, adds one time, so iconTimes stays parallel to icons.
    EXPECT_EQ(state.iconTimes.size(), state.icons.size());
}

// Negative times round down to the earlier millisecond, so -1 is the last millisecond of 1969.
// Years past four digits take a plus sign and years before zero a minus. Year zero exists, and
// kNoTime gives an empty string.
TEST(ReceptionTimeTest, FormattedAsUtcIso8601) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {kT1, "2026-12-13T11:38:49.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},      // a leap day of a year divisible by 400
        {4107542399999, "2100-02-28T23:59:59.999Z"},     // 2100 is no leap year
        {4107542400000, "2100-03-01T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, "+10000-01-01T00:00:00.000Z"},
        {-62167219200000, "0000-01-01T00:00:00.000Z"},
        {-62167219200001, "-0001-12-31T23:59:59.999Z"},
        {std::numeric_limits<std::int64_t>::max(), "+292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<std::int64_t>::min() + 1, "-292275055-05-16T16:47:04.193Z"},
        {Module1::kNoTime, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Module1::FormatReceptionTime(c.ms), c.text) << c.ms;
}

// --- Missing chunks -------------------------------------------------------------

using Numbers = std::vector<int>;

// The mark is the highest chunk number stored for a thumbnail. Its missing numbers are those from
// the mark down to 2 that were not received, lowest first. In the gaps case the mark is 13 and
// neither 12 nor 7 came, giving {7, 12}. Number 200 still counts as a chunk, while 0, 201 and
// 0xFFFF are dropped.
TEST(MissingChunksTest, NumbersFromTheMarkDownToTwoNotReceived) {
    const struct {
        const char* what;
        Bytes recording;
        std::vector<Numbers> missing;  // per thumbnail, lowest first
    } cases[] = {
        {"complete", Concat({Chunk(1, 3), Chunk(1, 2), Chunk(1, 1)}), {{}}},
        {"lone closing chunk", Chunk(1, 1), {{}}},
        {"out of order, complete", Concat({Chunk(1, 2), Chunk(1, 4), Chunk(1, 3), Chunk(1, 1)}), {{}}},
        {"gaps", Concat({Chunk(1, 13), Chunk(1, 11), Chunk(1, 10), Chunk(1, 9), Chunk(1, 8), Chunk(1, 6),
                         Chunk(1, 5), Chunk(1, 4), Chunk(1, 3), Chunk(1, 2), Chunk(1, 1)}),
         {{7, 12}}},
        {"only the mark arrived", Concat({Chunk(1, 6), Chunk(1, 1)}), {{2, 3, 4, 5}}},
        {"counted from the last written thumbnail",
         Concat({Chunk(1, 3), Chunk(1, 2), Chunk(1, 1), Chunk(2, 3), Chunk(2, 1), Chunk(3, 1)}), {{}, {2}, {}}},
        {"chunk 200 alone", Concat({Chunk(1, 200), Chunk(1, 1)}), {[] {
             // With chunk 200 as the mark, all 198 numbers from 2 through 199 are missing.
             Numbers n;
             for (int i = 2; i <= 199; ++i) n.push_back(i);
             return n;
         }()}},
        {"numbers without a slot count for nothing",
         Concat({Chunk(1, 201), Chunk(1, 0), Chunk(1, 0xFFFF), Chunk(1, 3), Chunk(1, 1)}), {{2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Module1::MemorySink sink;
        Module1::DecoderState state;
        state.sink = &sink;
        Module1::FrameSplitter splitter(state);
        splitter.Feed(c.recording);
        splitter.Finish();
        ASSERT_EQ(state.thumbnails.size(), c.missing.size());
        std::size_t incomplete = 0;
        for (std::size_t i = 0; i < c.missing.size(); ++i) {
            // Each written thumbnail is looked up by its index in state.thumbnails.
            EXPECT_EQ(Module1::MissingChunks(state, i), c.missing[i]) << i;
            incomplete += !c.missing[i].empty();
        }
        // Complete thumbnails take no room.
        EXPECT_EQ(state.missingChunks.size(), incomplete);
        // An index past the last thumbnail gives an empty list rather than failing.
        EXPECT_TRUE(Module1::MissingChunks(state, c.missing.size()).empty());
        // The closing chunk leaves no received chunks behind for the next thumbnail.
        EXPECT_TRUE(state.chunksReceived.none());
    }
}

TEST(MissingChunksTest, TheEngineTellsTheThumbnailUnderWay) {
    Module1::MemorySink sink;
    Module1::DecoderState state;
    state.sink = &sink;
    EXPECT_FALSE(Module1::UnderWay(state).active);
    // Chunks 4, 3 and 1 of a thumbnail of four: its file begins with 4 and
    // 3; chunk 2 is the first gap.
    const auto data = [](int n) { return Bytes(200, static_cast<std::uint8_t>(0x40 + n)); };
    for (std::uint16_t n : {4, 3}) Module1::DecodeFrame(state, ChunkPayload(0xA1B2C3D4, n, data(n)));
    Module1::UnderWayThumbnail u = Module1::UnderWay(state);
    EXPECT_TRUE(u.active);
    // The identifier is the chunk id as eight uppercase hex digits, and the file name is built
    // from it.
    EXPECT_EQ(u.identifier, "A1B2C3D4");
    EXPECT_EQ(u.name, "thumb_A1B2C3D4.jpg");
    EXPECT_EQ(u.mark, 4);
    EXPECT_EQ(u.received.count(), 2u);
    EXPECT_TRUE(u.received[4] && u.received[3]);
    // The prefix runs from the mark down to the first missing number: chunks 4 and 3, 400 bytes.
    EXPECT_EQ(Bytes(u.prefix.begin(), u.prefix.end()), Concat({data(4), data(3)}));

    // A closing chunk whose file can't be written: still under way, with it.
    sink.failWith = [](std::string_view name) { return name == "thumb_A1B2C3D4.jpg" ? EACCES : 0; };
    Module1::DecodeFrame(state, ChunkPayload(0xA1B2C3D4, 1, data(1)));
    u = Module1::UnderWay(state);
    EXPECT_TRUE(u.active);
    EXPECT_TRUE(u.received[1]);
    // Chunk 1 is marked received, but the prefix stays at 400 bytes because chunk 2 still breaks
    // it.
    EXPECT_EQ(u.prefix.size(), 400u);
    // Chunk 2 comes, and the next closing chunk writes it: nothing under way.
    Module1::DecodeFrame(state, ChunkPayload(0xA1B2C3D4, 2, data(2)));
    // Once chunk 2 fills the gap, the prefix holds all four chunks, 800 bytes, while the thumbnail
    // is still under way.
    EXPECT_EQ(Bytes(Module1::UnderWay(state).prefix.begin(), Module1::UnderWay(state).prefix.end()),
              Concat({data(4), data(3), data(2), data(1)}));
    sink.failWith = nullptr;
    // With writes allowed again, a repeated closing chunk writes the kept chunks and ends the
    // thumbnail.
    Module1::DecodeFrame(state, ChunkPayload(0xA1B2C3D4, 1, data(1)));
    EXPECT_FALSE(Module1::UnderWay(state).active);
    // The next one is named after its last chunk stored.
    Module1::DecodeFrame(state, ChunkPayload(0x00C0FFEE, 7, data(7)));
    // The chunk ids differ, yet both chunks join one thumbnail. Identifier and name follow chunk
    // 6's id, while the mark stays 7 and the prefix holds both chunks.
    Module1::DecodeFrame(state, ChunkPayload(0x0000BEEF, 6, data(6)));
    u = Module1::UnderWay(state);
    EXPECT_TRUE(u.active);
    EXPECT_EQ(u.identifier, "0000BEEF");
    EXPECT_EQ(u.name, "thumb_0000BEEF.jpg");
    EXPECT_EQ(u.mark, 7);
    EXPECT_EQ(Bytes(u.prefix.begin(), u.prefix.end()), Concat({data(7), data(6)}));
}

TEST(MissingChunksTest, ReceivedChunksShowTheThumbnailInProgress) {
    Module1::MemorySink sink;
    Module1::DecoderState state;
    state.sink = &sink;
    for (std::uint16_t n : {5, 3, 201}) Module1::DecodeFrame(state, ChunkPayload(1, n, Bytes(200, 1)));
    // Chunk 201 has no slot, so the mark is 5 and only chunks 5 and 3 are counted.
    EXPECT_EQ(state.highestChunk, 5);
    EXPECT_EQ(state.chunksReceived.count(), 2u);
    EXPECT_TRUE(state.chunksReceived[5] && state.chunksReceived[3]);

    // A thumbnail that can't be written keeps its mark and chunks, and so
    // what was received: the next one is written with them.
    sink.failWith = [](std::string_view name) { return name == "thumb_00000001.jpg" ? EACCES : 0; };
    // The failed write still adds thumbnail 0, missing 2 and 4 under mark 5, and the received
    // count stays at 2.
    Module1::DecodeFrame(state, ChunkPayload(1, 1, Bytes(200, 1)));
    EXPECT_EQ(Module1::MissingChunks(state, 0), (Numbers{2, 4}));
    EXPECT_EQ(state.chunksReceived.count(), 2u);
    Module1::DecodeFrame(state, ChunkPayload(2, 4, Bytes(200, 1)));
    // Id 2 gives a name the sink does not refuse. The kept chunks 5 and 3 plus chunk 4 are
    // written, so only 2 is missing. Afterwards the set is empty and the mark is the closing
    // chunk's 1.
    Module1::DecodeFrame(state, ChunkPayload(2, 1, Bytes(200, 1)));
    EXPECT_EQ(Module1::MissingChunks(state, 1), Numbers{2});
    EXPECT_TRUE(state.chunksReceived.none());
    EXPECT_EQ(state.highestChunk, 1);
}

}  // namespace
