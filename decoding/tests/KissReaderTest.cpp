#include "TestSupport.h"

namespace {

using namespace testsupport;

using KissReaderTest = DecoderTest;

// Description frames make handy markers: which ones were decoded, in which
// order, shows up in the description list.
Bytes Marked(std::string_view text) { return DescriptionPayload(text); }
Bytes Frame(std::string_view text) { return KissFrame(Marked(text)); }
Bytes Body(std::string_view text) {  // command byte and payload, no FENDs
    Bytes frame = Frame(text);
    return Bytes(frame.begin() + 1, frame.end() - 1);
}
const Bytes kFend{0xC0};

std::vector<std::string> DecodeBytes(const Bytes& recording, std::size_t piece = 0) {
    Module1::DecoderState state;
    Module1::FrameSplitter splitter(state);
    if (piece == 0) piece = recording.size() + 1;
    for (std::size_t at = 0; at < recording.size(); at += piece)
        splitter.Feed(std::span(recording).subspan(at, std::min(piece, recording.size() - at)));
    splitter.Finish();
    return {state.descriptions.begin(), state.descriptions.end()};
}

TEST(FrameSplitterTest, FindsEveryFrame) {
    using List = std::vector<std::string>;
    const struct {
        const char* what;
        Bytes recording;
        List decoded;
    } cases[] = {
        {"one frame", Frame("P"), {"P"}},
        {"two frames, two FENDs between", Concat({Frame("P"), Frame("Q")}), {"P", "Q"}},
        {"frames sharing a FEND", Concat({kFend, Body("A"), kFend, Body("B"), kFend, Body("C"), kFend}), {"A", "B", "C"}},
        {"mixed separators", Concat({kFend, Body("A"), kFend, Body("B"), kFend, kFend, Body("C"), kFend}), {"A", "B", "C"}},
        {"bytes before the first FEND are dropped", Concat({Text("noise"), Frame("A")}), {"A"}},
        {"a frame whose start wasn't recorded", Concat({Body("A"), kFend, Body("B"), kFend}), {"B"}},
        {"no FEND at all", Body("A"), {}},
        {"cut off by the end", Concat({kFend, Body("A")}), {"A"}},
        {"cut off after a full frame", Concat({Frame("A"), Body("B")}), {"A", "B"}},
        {"repeated FENDs", Concat({kFend, kFend, kFend, Body("A"), kFend, kFend, kFend}), {"A"}},
        {"command 0x09 is dropped", Concat({KissFrame(Marked("X"), 0x09), Frame("A")}), {"A"}},
        {"other command bytes are decoded", Concat({KissFrame(Marked("X"), 0x10), KissFrame(Marked("Y"), 0xC0)}), {"X", "Y"}},
        {"empty recording", {}, {}},
        {"only FENDs", {0xC0, 0xC0}, {}},
        {"command byte with no payload", {0xC0, 0x00, 0xC0}, {}},
        {"a lone FESC as frame", {0xC0, 0xDB, 0xC0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeBytes(c.recording), c.decoded);
        // The stream may arrive in pieces of any size.
        for (std::size_t piece : {1, 2, 3, 7})
            EXPECT_EQ(DecodeBytes(c.recording, piece), c.decoded) << "pieces of " << piece;
    }
}

TEST(FrameSplitterTest, CommandByte09With19BytesIsDropped) {
    Bytes recording = Concat({{0xC0, 0x09}, Bytes(19, 0x05), {0xC0}});
    Module1::DecoderState state;
    Module1::FrameSplitter splitter(state);
    splitter.Feed(recording);
    splitter.Finish();
    EXPECT_TRUE(state.descriptions.empty());
    // The same body with command byte 0 is a description (type byte 5).
    recording[1] = 0x00;
    Module1::FrameSplitter again(state);
    again.Feed(recording);
    again.Finish();
    EXPECT_EQ(state.descriptions.size(), 1u);
}

TEST(FrameSplitterTest, UnEscapesInOnePass) {
    const struct {
        const char* what;
        Bytes raw;
        Bytes text;
    } cases[] = {
        {"FESC TFEND", {0xDB, 0xDC}, {0xC0}},
        {"FESC TFESC", {0xDB, 0xDD}, {0xDB}},
        {"a translated byte pairs with nothing", {0xDB, 0xDD, 0xDC}, {0xDB, 0xDC}},
        {"FESC FESC TFEND", {0xDB, 0xDB, 0xDC}, {0xDB, 0xC0}},
        {"FESC before another byte", {0xDB, 0x41}, {0xDB, 0x41}},
        {"FESC last in the frame", {0x41, 0xDB}, {0x41, 0xDB}},
        {"two FESCs last", {0x41, 0xDB, 0xDB}, {0x41, 0xDB, 0xDB}},
        {"lone TFEND and TFESC", {0xDC, 0xDD}, {0xDC, 0xDD}},
        {"several pairs", {0x31, 0xDB, 0xDC, 0xDB, 0xDC, 0x32, 0xDB, 0xDD}, {0x31, 0xC0, 0xC0, 0x32, 0xDB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A description long enough for any text, written without escaping.
        const Bytes recording = Concat({{0xC0, 0x00, 0, 0, 0, 0, 0x05, 50, 0}, c.raw, {0xC0}});
        const std::string expected(c.text.begin(), c.text.end());
        for (std::size_t piece : {0, 1, 2, 5, 9, 10, 11})
            EXPECT_EQ(DecodeBytes(recording, piece), std::vector<std::string>{expected}) << "pieces of " << piece;
    }
}

TEST_F(KissReaderTest, LongFramesKeepWhatTheirFieldsReach) {
    // The icon's 32767 bytes are all escaped FENDs and the frame runs on far
    // beyond them, with escapes right up to its end.
    const Bytes icon(32767, 0xC0);
    Bytes payload = IconPayload(0x7FFF, icon);
    payload.insert(payload.end(), 100000, 0xDB);
    Bytes unterminated = KissFrame(payload);
    unterminated.pop_back();
    const Bytes recording = Concat({KissFrame(payload), Frame("after"), unterminated});

    for (std::size_t piece : {std::size_t(0), std::size_t(4093)}) {
        SCOPED_TRACE(piece);
        Module1::DecoderState fresh;
        fresh.outputDir = state.outputDir;
        Module1::FrameSplitter splitter(fresh);
        if (piece == 0) piece = recording.size();
        for (std::size_t at = 0; at < recording.size(); at += piece)
            splitter.Feed(std::span(recording).subspan(at, std::min(piece, recording.size() - at)));
        splitter.Finish();
        EXPECT_EQ(fresh.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp"}));
        EXPECT_EQ(fresh.descriptions, std::vector<std::string>{"after"});
        EXPECT_EQ(Output("icon_1.bmp"), icon);
        EXPECT_EQ(Output("icon_2.bmp"), icon);
    }

    // The longest description a frame can carry.
    Module1::DecoderState fresh;
    Module1::FrameSplitter splitter(fresh);
    const Bytes longText = Concat({DescriptionPayload(0x7FFF, Bytes(40000, 'x'))});
    splitter.Feed(KissFrame(longText));
    splitter.Finish();
    ASSERT_EQ(fresh.descriptions.size(), 1u);
    EXPECT_EQ(fresh.descriptions[0], std::string(32767, 'x'));
}

TEST_F(KissReaderTest, FileIsReadInBlocksWithoutLosingEscapesAtTheSeams) {
    // Place escape pairs and frame boundaries across the reader's block
    // seams (blocks are 1 MiB) by surrounding them with filler frames of
    // every nearby length.
    const std::size_t block = 1 << 20;
    Bytes recording;
    std::vector<std::string> expected;
    for (int shift = 0; shift < 14; ++shift) {
        const std::size_t target = block * (shift + 1) - shift;  // seam at marker byte `shift`
        if (recording.size() + 4 < target) {
            Bytes filler(target - recording.size() - 3, 0x01);  // type byte 1: ignored
            recording = Concat({recording, KissFrame(filler)});
        }
        const std::string text = "m\xC0\xDB" + std::to_string(shift);
        expected.push_back(text);
        recording = Concat({recording, Frame(text)});
    }
    Module1::SetSelectedFiles(state, {Recording("seams.kss", recording)});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.descriptions, expected);
    EXPECT_EQ(state.failureCount, 0u);
}

}  // namespace

namespace {

// Keeps every data frame a reader hands over: where its body starts, and
// its payload.
struct Kept final : Module1::FrameHandler {
    std::vector<std::pair<std::uint64_t, Bytes>> frames;
    void Frame(const Module1::KissFrame& frame) override {
        frames.emplace_back(frame.offset, Bytes(frame.payload.begin(), frame.payload.end()));
    }
};

}  // namespace

// A frame at a known offset is the same reader after a seek: every frame
// the first reading found (escaped bytes, one across the fetcher's 64 KB
// window, one cut off by the end of the file) is read back with the payload
// the test built, in order and out of order.
TEST_F(KissReaderTest, FramesReadBackByOffsetAreTheFramesRead) {
    std::vector<Bytes> payloads = {DescriptionPayload("first"), IconPayload(Filled(300, 0xBF)),  // 0xC0, 0xDB inside
                                   IconPayload(Filled(32000, 7)), IconPayload(Filled(32000, 9)),
                                   ChunkPayload(0xC0DBC0DB, 3, Filled(200, 0xC0))};
    Bytes recording = Text("tail of an earlier frame");
    for (const Bytes& payload : payloads) recording = Concat({recording, KissFrame(payload)});
    recording = Concat({recording, TimeFrame(5), KissFrame(DescriptionPayload("cut off"))});
    recording.pop_back();  // no closing FEND
    payloads.push_back(DescriptionPayload("cut off"));
    const std::string path = Recording("r.kss", recording);

    const auto input = Module1::MakeFileInput();
    Kept kept;
    ASSERT_EQ(Module1::ReadRecording(*input, path, kept, [](int) { FAIL(); }), 0);
    ASSERT_EQ(kept.frames.size(), payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(kept.frames[i].second, payloads[i]) << i;
    EXPECT_EQ(kept.frames[0].first, Text("tail of an earlier frame").size() + 1);

    ASSERT_EQ(input->Open(path), 0);
    Module1::FrameFetcher fetcher(*input);
    for (const std::size_t i : {0, 1, 2, 3, 4, 5, 3, 0, 5}) {
        std::span<const std::uint8_t> payload;
        int error = -1;
        ASSERT_TRUE(fetcher.Fetch(kept.frames[i].first, payload, error)) << i;
        EXPECT_EQ(Bytes(payload.begin(), payload.end()), payloads[i]) << i;
    }
    // Past the end there is no frame, and no error either.
    std::span<const std::uint8_t> payload;
    int error = -1;
    EXPECT_FALSE(fetcher.Fetch(recording.size() + 10, payload, error));
    EXPECT_EQ(error, 0);
    input->Close();
}
