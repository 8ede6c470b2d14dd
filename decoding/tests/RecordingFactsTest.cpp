// After each recording the pass tells what it held (frames by kind, bytes
// outside frames, what it gave), and the one wording says when that is news:
// a recording that gave nothing, or bytes that are no KISS stream at all.
#include "TestSupport.h"

#include "Merge.h"

namespace {

using namespace testsupport;
using Module1::FrameKind;

class FactsListener : public Module1::DecodeListener {
public:
    struct Read {
        std::string name;
        Module1::RecordingFacts facts;
    };
    std::vector<Read> reads;
    std::vector<std::size_t> iconMissing;

    void RecordingRead(std::string_view path, const Module1::RecordingFacts& facts) override {
        reads.push_back({std::filesystem::path(std::string(path)).filename().string(), facts});
    }
    void IconWritten(std::size_t, std::string_view, std::int64_t, bool, std::size_t missingBytes) override {
        iconMissing.push_back(missingBytes);
    }
};

Bytes Noise(std::size_t n) {
    // No FEND among them: bytes a KISS reader finds no frame in.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 191);
    return b;
}

// Frames of types nobody knows, as a picture or an archive renamed .kss
// gives once a FEND happens to occur in it.
Bytes UnknownFrames(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const Bytes f = KissFrame({1, 2, 3, 4, static_cast<std::uint8_t>(0x30 + i), 9, 9});
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

using RecordingFactsTest = DecoderTest;

TEST_F(RecordingFactsTest, EachRecordingIsToldAndWordedWhenItIsNews) {
    const Bytes kData = Filled(200, 1);
    const struct {
        const char* name;
        Bytes bytes;
        std::uint64_t outside;
        std::uint64_t frames;   // all kinds
        std::uint64_t unknown;  // of unknown types
        std::string verdict;
    } cases[] = {
        {"empty.kss", {}, 0, 0, 0, "no pictures found in empty.kss: it is empty"},
        {"noise.kss", Noise(300), 300, 0, 0,
         "noise.kss does not look like a KISS recording: 100% of its bytes lie outside frames"},
        // 97 stray bytes before a frame of 3 bytes (FEND 00 41 FEND, 4 bytes
        // read as the frame's): 97 of 101 bytes outside.
        {"mostly-noise.kss", Concat({Noise(97), KissFrame({0x41})}), 97, 1, 1,
         "mostly-noise.kss does not look like a KISS recording: 96% of its bytes lie outside frames"},
        {"unknown.kss", Concat({IconFrame(Text("BM")), UnknownFrames(3)}), 0, 4, 3,
         "unknown.kss does not look like a KISS recording: 75% of its 4 frames are of unknown types"},
        {"times-only.kss", Concat({TimeFrame(1), TimeFrame(2)}), 0, 2, 0,
         "no pictures found in times-only.kss"},
        {"open-chunks.kss", Concat({ChunkFrame(5, 3, kData), ChunkFrame(5, 2, kData)}), 0, 2, 0,
         "no pictures found in open-chunks.kss"},
        {"half-unknown.kss", Concat({IconFrame(Text("BM")), UnknownFrames(1)}), 0, 2, 1, ""},
        {"description-only.kss", DescriptionFrame("words"), 0, 1, 0, ""},
        {"good.kss", Concat({TimeFrame(1), IconFrame(Text("BM")), ChunkFrame(7, 1, kData)}), 0, 3, 0, ""},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(Recording(c.name, c.bytes));
    paths.push_back((dir_ / "absent.kss").string());  // can't be opened: a failure, not a recording read
    Module1::SetSelectedFiles(state, paths);
    FactsListener listener;
    state.listener = &listener;
    Module1::DecodeSelectedFiles(state);

    ASSERT_EQ(listener.reads.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = std::find_if(listener.reads.begin(), listener.reads.end(),
                                     [&](const FactsListener::Read& r) { return r.name == c.name; });
        ASSERT_NE(it, listener.reads.end());
        const Module1::RecordingFacts& f = it->facts;
        EXPECT_TRUE(f.read);
        EXPECT_EQ(f.bytes, c.bytes.size());
        EXPECT_EQ(f.bytesOutside, c.outside);
        EXPECT_EQ(f.AllFrames(), c.frames);
        EXPECT_EQ(f.UnknownFrames(), c.unknown);
        EXPECT_EQ(Module1::RecordingVerdict(f, c.name), c.verdict);
    }
    EXPECT_EQ(state.failureCount, 1u);
}

TEST_F(RecordingFactsTest, FramesAreCountedByKind) {
    const std::string path = Recording("mix.kss", Concat({TimeFrame(5), KissFrame(Text("1234567"), 0x09),
                                                          IconFrame(Text("BM")), DescriptionFrame("d"),
                                                          ChunkFrame(1, 2, {}), ChunkFrame(1, 1, {}),
                                                          UnknownFrames(2)}));
    Module1::SetSelectedFiles(state, {path});
    FactsListener listener;
    state.listener = &listener;
    Module1::DecodeSelectedFiles(state);
    ASSERT_EQ(listener.reads.size(), 1u);
    const Module1::RecordingFacts& f = listener.reads[0].facts;
    EXPECT_EQ(f.Frames(FrameKind::ReceptionTime), 1u);
    EXPECT_EQ(f.Frames(FrameKind::NotDecoded), 1u);
    EXPECT_EQ(f.Frames(FrameKind::Icon), 1u);
    EXPECT_EQ(f.Frames(FrameKind::Description), 1u);
    EXPECT_EQ(f.Frames(FrameKind::ThumbnailChunk), 2u);
    EXPECT_EQ(f.Frames(FrameKind::OtherData), 2u);
    EXPECT_EQ(f.pictures, 2u);  // the icon and the thumbnail
    EXPECT_EQ(f.descriptions, 1u);
}

// A cut icon is still written whole in length, the missing part as zeros,
// and its event says how much of it never arrived.
TEST_F(RecordingFactsTest, AnIconCutShortIsWrittenPaddedAndSaidIncomplete) {
    const Bytes head = Text("BM\x01\x02");
    const std::string path = Recording("cut.kss", Concat({Bytes{0xC0, 0x00}, IconPayload(2052, head)}));
    Module1::SetSelectedFiles(state, {path});
    FactsListener listener;
    state.listener = &listener;
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(listener.iconMissing, std::vector<std::size_t>{2048});
    EXPECT_EQ(Output("icon_1.bmp"), Concat({head, Bytes(2048, 0)}));
    EXPECT_EQ(Module1::MissingBytesPhrase(2048), "2048 bytes missing");
    EXPECT_EQ(Module1::MissingBytesPhrase(1), "1 byte missing");
    EXPECT_EQ(Module1::MissingBytesPhrase(0), "");
}

// The merge: what every recording held, which icons were cut, and a merge
// whose every write failed says so before anything else.
TEST_F(RecordingFactsTest, MergeSaysWhatEachRecordingHeldAndWhenNothingWasWritten) {
    const std::string good = Recording("a.kss", Concat({IconFrame(Text("BM")), KissFrame(IconPayload(12, Text("BM")))}));
    const std::string empty = Recording("b.kss", {});
    const std::string noise = Recording("c.kss", Noise(500));
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "nothing can be written");
        Module1::MemorySink sink;
        if (!writable) sink.failWith = [](std::string_view) { return EACCES; };
        const auto r = Module1::merge::MergeRecordings({good, empty, noise}, sink);
        ASSERT_EQ(r.recordingFacts.size(), 3u);
        EXPECT_EQ(Module1::merge::RecordingVerdicts(r, {"a.kss", "b.kss", "c.kss"}),
                  (std::vector<std::string>{"no pictures found in b.kss: it is empty",
                                            "c.kss does not look like a KISS recording: 100% of its bytes lie outside frames"}));
        const std::string summary = Module1::merge::SummaryText(r, "/out", Module1::merge::FailureLines(r),
                                                                {"a.kss", "b.kss", "c.kss"});
        if (writable) {
            EXPECT_EQ(r.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp"}));
            EXPECT_EQ(r.iconsMissingBytes, (std::vector<std::size_t>{0, 10}));
            EXPECT_EQ(sink.files().at("icon_2.bmp"), Concat({Text("BM"), Bytes(10, 0)}));
            EXPECT_NE(summary.find("Icons (2): icon_1.bmp icon_2.bmp (incomplete: 10 bytes missing)\n"), std::string::npos)
                << summary;
            EXPECT_EQ(summary.rfind("Merged 3 recordings into /out\n", 0), 0u) << summary;
        } else {
            EXPECT_TRUE(r.icons.empty());
            EXPECT_EQ(r.filesWritten, 0u);
            EXPECT_EQ(summary.rfind("Nothing was written into /out; see the failures below.\n", 0), 0u) << summary;
            EXPECT_NE(summary.find("Icons (0):\n"), std::string::npos) << summary;
            EXPECT_NE(summary.find("icon_1.bmp: "), std::string::npos) << summary;
        }
        EXPECT_NE(summary.find("  c.kss does not look like a KISS recording"), std::string::npos) << summary;
    }
}

}  // namespace
