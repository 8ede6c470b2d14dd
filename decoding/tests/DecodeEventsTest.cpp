// The listener hears of everything the decoding does, in the order it
// happens, with the facts the lists and files hold.
#include "TestSupport.h"

#include <cerrno>

namespace {

using namespace testsupport;

// Writes every call down as a line of text.
class RecordingListener : public Module1::DecodeListener {
public:
    // Calls are kept in arrival order, so a test checks both what was heard and when.
    std::vector<std::string> events;

    void FrameRead(Module1::FrameKind kind) override {
        // Indexed by the FrameKind value, so this list's order follows the enum's values.
        static const char* const kNames[] = {"icon", "chunk", "description", "other", "time", "not decoded"};
        events.push_back(std::string("frame ") + kNames[static_cast<int>(kind)]);
    }
    void IconWritten(std::size_t index, std::string_view name, std::int64_t time, bool written,
                     std::size_t missingBytes) override {
        // The time, "not written" and the missing bytes appear only when they apply, so most
        // expected lines stay short.
        events.push_back("icon " + std::to_string(index) + " " + std::string(name) + TimeText(time) +
                         (written ? "" : " not written") +
                         (missingBytes ? " missing " + std::to_string(missingBytes) + " bytes" : ""));
    }
    void ChunkStored(std::string_view identifier, int number, int mark, std::span<const std::uint8_t> bytes) override {
        // The size and first byte (−1 when empty) identify a chunk's data without listing it.
        events.push_back("stored " + std::string(identifier) + " #" + std::to_string(number) + " mark " +
                         std::to_string(mark) + " [" + std::to_string(bytes.size()) + " bytes, first " +
                         std::to_string(bytes.empty() ? -1 : bytes[0]) + "]");
    }
    void ThumbnailWritten(std::size_t index, std::string_view name, std::span<const int> missing, std::int64_t time,
                          bool written) override {
        std::string text = "thumbnail " + std::to_string(index) + " " + std::string(name);
        if (!missing.empty()) {
            text += " missing";
            // Missing numbers are written in the order the listener gets them, so the expected
            // lines also check the lowest-first order.
            for (int n : missing) text += " " + std::to_string(n);
        }
        events.push_back(text + TimeText(time) + (written ? "" : " not written"));
    }
    void DescriptionAdded(std::size_t index, std::string_view text) override {
        events.push_back("description " + std::to_string(index) + " \"" + std::string(text) + "\"");
    }
    void Failed(const Module1::DecodeFailure& failure) override {
        // Only the file name is kept, so expected lines do not depend on the temporary directory.
        events.push_back("failed " + std::filesystem::path(failure.path).filename().string());
    }

private:
    static std::string TimeText(std::int64_t time) {
        return time == Module1::kNoTime ? "" : " at " + std::to_string(time);
    }
};

using List = std::vector<std::string>;

TEST(DecodeEventsTest, TellsWhatEveryStreamDid) {
    // 200 bytes of 7, so stored chunks show as "[200 bytes, first 7]". An empty chunk shows as 200
    // bytes whose first is 0.
    const Bytes kData = Filled(200, 7);
    const struct {
        const char* what;
        Bytes stream;
        // The expected lines show that every chunk of one thumbnail carries the mark of the first
        // chunk seen (6 for 6, 4, 1). Chunks numbered 0 or 201 raise a frame event but no
        // "stored". A time frame dates the icon that follows it.
        List events;
    } cases[] = {
        {"an icon", IconFrame(Text("BM")), {"frame icon", "icon 0 icon_1.bmp"}},
        {"a description up to its zero byte", DescriptionFrame(std::string_view("ab\0cd", 5)),
         {"frame description", "description 0 \"ab\""}},
        {"a whole thumbnail",
         Concat({ChunkFrame(0x0A0B0C0D, 3, kData), ChunkFrame(0x0A0B0C0D, 2, kData), ChunkFrame(0x0A0B0C0D, 1, kData)}),
         {"frame chunk", "stored 0A0B0C0D #3 mark 3 [200 bytes, first 7]", "frame chunk",
          "stored 0A0B0C0D #2 mark 3 [200 bytes, first 7]", "frame chunk",
          "stored 0A0B0C0D #1 mark 3 [200 bytes, first 7]", "thumbnail 0 thumb_0A0B0C0D.jpg"}},
        {"a thumbnail with gaps, missing listed lowest first",
         Concat({ChunkFrame(1, 6, kData), ChunkFrame(1, 4, kData), ChunkFrame(1, 1, {})}),
         {"frame chunk", "stored 00000001 #6 mark 6 [200 bytes, first 7]", "frame chunk",
          "stored 00000001 #4 mark 6 [200 bytes, first 7]", "frame chunk",
          "stored 00000001 #1 mark 6 [200 bytes, first 0]", "thumbnail 0 thumb_00000001.jpg missing 2 3 5"}},
        {"chunks with no slot are read but not stored",
         Concat({ChunkFrame(1, 201, kData), ChunkFrame(1, 0, kData)}), {"frame chunk", "frame chunk"}},
        {"reception times and other frames",
         Concat({TimeFrame(1234), KissFrame(Text("1234567"), 0x09), KissFrame({0, 0, 0, 0, 9}), IconFrame(Text("BM"))}),
         {"frame time", "frame not decoded", "frame other", "frame icon", "icon 0 icon_1.bmp at 1234"}},
        {"a frame cut off by the end", Concat({Bytes{0xC0}, Bytes{0x00}, IconPayload(Text("BM"))}),
         {"frame icon", "icon 0 icon_1.bmp"}},
        {"nothing for bytes outside frames", Concat({Text("noise"), Bytes{0xC0, 0xC0}}), {}},
        {"an icon whose frame ends before its length", KissFrame(IconPayload(2051, Text("BM!"))),
         {"frame icon", "icon 0 icon_1.bmp missing 2048 bytes"}},
        {"an icon cut off by the end of the stream", Concat({Bytes{0xC0, 0x00}, IconPayload(10, Text("BM"))}),
         {"frame icon", "icon 0 icon_1.bmp missing 8 bytes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh state, sink and listener, so icon and thumbnail numbering
        // restarts at 0.
        Module1::DecoderState state;
        Module1::MemorySink sink;
        state.sink = &sink;
        RecordingListener listener;
        state.listener = &listener;
        Module1::FrameSplitter splitter(state);
        splitter.Feed(c.stream);
        // Finish ends the stream, which is where cases whose last frame has no closing 0xC0 are
        // expected to be heard.
        splitter.Finish();
        EXPECT_EQ(listener.events, c.events);
    }
}

using DecodeEventsFileTest = DecoderTest;

// Failures are heard before the picture they spoil, and files that can't be
// opened are heard too; the events match the lists the state keeps.
TEST_F(DecodeEventsFileTest, FailuresAndPassesAcrossFiles) {
    Module1::MemorySink sink;
    // Only icon_2.bmp gets ENOSPC; every other name gets 0.
    sink.failWith = [](std::string_view name) { return name == "icon_2.bmp" ? ENOSPC : 0; };
    state.sink = &sink;
    RecordingListener listener;
    state.listener = &listener;
    // a.kss holds an icon and a description, and b.kss holds an icon and a one-chunk thumbnail.
    const std::string a = Recording("a.kss", Concat({IconFrame(Text("BM")), DescriptionFrame("one")}));
    const std::string b = Recording("b.kss", Concat({IconFrame(Text("BM")), ChunkFrame(9, 1, {})}));
    // Given as b, missing, a, the expected events run a, b, then missing.kss, so the selection's
    // order, not the given one, sets the decoding order.
    Module1::SetSelectedFiles(state, {b, (dir_ / "missing.kss").string(), a});
    Module1::DecodeSelectedFiles(state);
    // Icon numbering runs across files, so b.kss's icon is index 1. Its failure is heard before
    // the icon event that says it was not written. The unopenable file gives only a failure.
    const List expected = {"frame icon",  "icon 0 icon_1.bmp", "frame description", "description 0 \"one\"",
                           "frame icon",  "failed icon_2.bmp", "icon 1 icon_2.bmp not written",
                           "frame chunk", "stored 00000009 #1 mark 1 [200 bytes, first 0]",
                           "thumbnail 0 thumb_00000009.jpg",   "failed missing.kss"};
    EXPECT_EQ(listener.events, expected);
    // There are two failures: the refused icon write and the file that could not be opened.
    EXPECT_EQ(state.failureCount, 2u);
}

}  // namespace
