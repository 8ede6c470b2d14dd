// The description index is brought up to date, not rewritten: after every
// call it holds exactly the lines the lists give; lines that only add to
// the end are appended, and a line that changes makes the file anew.
#include "System.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string FullIndex(const Module1::DecoderState& state) {
    std::string text;
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        if (i < state.thumbnails.size()) text += state.thumbnails[i];
        text += " | ";
        text += state.descriptions[i];
        text += "\r\n";
    }
    return text;
}

// Records what each file write appended to (0: made anew) and added, on top
// of a MemorySink.
class RecordingSink : public Module1::OutputSink {
public:
    struct Written {
        std::uint64_t appendAt;
        std::string added;
    };
    void Begin(std::string_view name, std::uint64_t appendAt) override {
        // A folder refuses to append when the file changed after the size
        // was looked at; `refuseAppends` plays that.
        auto failWith = memory.failWith;
        if (refuseAppends && appendAt > 0) memory.failWith = [](std::string_view) { return Module1::kFileChanged; };
        memory.Begin(name, appendAt);
        memory.failWith = failWith;
        writes.push_back({appendAt, {}});
    }
    void Write(std::span<const std::uint8_t> bytes) override {
        memory.Write(bytes);
        writes.back().added.append(bytes.begin(), bytes.end());
    }
    int End() override { return memory.End(); }
    std::int64_t SizeOf(std::string_view name) override { return memory.SizeOf(name); }
    std::string Describe(std::string_view name) const override { return memory.Describe(name); }

    std::string Index() const {
        const auto it = memory.files().find(Module1::kDescriptionIndexName);
        return it == memory.files().end() ? std::string("(none)") : Text(it->second);
    }

    Module1::MemorySink memory;
    std::vector<Written> writes;
    bool refuseAppends = false;
};

class DescriptionIndexTest : public ::testing::Test {
protected:
    void SetUp() override { state.sink = &sink; }
    Module1::DecoderState state;
    RecordingSink sink;
};

TEST_F(DescriptionIndexTest, AppendsNewLinesAndMakesTheFileAnewWhenALineChanges) {
    // Each step adds thumbnails and descriptions, then brings the index up
    // to date: lines that only add to the end are appended to the file as
    // it was; a line that changes (a name filled in) means the whole file.
    const auto line = [](std::string_view name, std::string_view text) {
        return std::string(name) + " | " + std::string(text) + "\r\n";
    };
    enum Kind { None, Whole, Append };
    const struct Step {
        const char* what;
        std::vector<std::string> thumbnails, descriptions;
        Kind write;
        std::string appended;  // for Append: the lines added
    } steps[] = {
        {"first call writes the file, even empty", {}, {}, Whole, ""},
        {"nothing new: nothing written", {}, {}, None, ""},
        {"descriptions ahead of their thumbnails, to an empty file", {}, {"a", "b", "c"}, Whole, ""},
        {"more of them: appended", {}, {"d"}, Append, line("", "d")},
        {"a thumbnail names line 0", {"t0.jpg"}, {}, Whole, ""},
        {"two more name lines 1 and 2", {"t1.jpg", "t2.jpg"}, {}, Whole, ""},
        {"a thumbnail and a description at once", {"t3.jpg"}, {"e"}, Whole, ""},
        {"two thumbnails: one names the last line, one waits", {"t4.jpg", "t5.jpg"}, {}, Whole, ""},
        {"a thumbnail beyond the descriptions: nothing written", {"t6.jpg"}, {}, None, ""},
        {"a description pairs with a waiting thumbnail: appended", {}, {"f"}, Append, line("t5.jpg", "f")},
        {"two more pair with waiting thumbnails, one has none: appended", {}, {"g", "h", "i"}, Append,
         line("t6.jpg", "g") + line("", "h") + line("", "i")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string before = sink.Index();
        for (const auto& t : step.thumbnails) state.thumbnails.push_back(t);
        for (const auto& d : step.descriptions) state.descriptions.push_back(d);
        const std::size_t writes = sink.writes.size();
        EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
        EXPECT_EQ(sink.Index(), FullIndex(state));
        ASSERT_EQ(sink.writes.size(), writes + (step.write == None ? 0 : 1));
        if (step.write == Whole) {
            EXPECT_EQ(sink.writes.back().appendAt, 0u);
            EXPECT_EQ(sink.writes.back().added, FullIndex(state));
        } else if (step.write == Append) {
            EXPECT_EQ(sink.writes.back().appendAt, before.size());
            EXPECT_EQ(sink.writes.back().added, step.appended);
        }
    }
}

TEST_F(DescriptionIndexTest, AnAppendCrossingA4KiBBlockIsAWholeWriteThatWhenCheapLetsWait) {
    // An append that would run over a 4 KiB block boundary could be cut
    // there by a kill, half way through a line: it replaces the file whole
    // instead. Keeping the file fresh (WhenCheap) lets such a write wait
    // right after another whole one; the file meanwhile stays as it was,
    // whole lines only, and Now brings it up to date.
    using Module1::IndexWrite;
    enum Kind { None, Whole, Append };
    const struct Step {
        const char* what;
        std::string description;
        IndexWrite when;
        Kind write;
    } steps[] = {
        {"a new file of 4,090 bytes", std::string(4085, 'x'), IndexWrite::Now, Whole},
        {"7 bytes more would cross 4,096: whole", "ab", IndexWrite::Now, Whole},
        {"inside the second block: appended even right after a whole write", "c", IndexWrite::WhenCheap, Append},
        {"a long line would cross again: it waits", std::string(5000, 'y'), IndexWrite::WhenCheap, None},
        {"a short one waits behind it", "d", IndexWrite::WhenCheap, None},
        {"now: whole", "", IndexWrite::Now, Whole},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string before = sink.Index();
        if (!step.description.empty()) state.descriptions.push_back(step.description);
        const std::size_t writes = sink.writes.size();
        EXPECT_TRUE(Module1::WriteDescriptionIndex(state, step.when));
        ASSERT_EQ(sink.writes.size(), writes + (step.write == None ? 0 : 1));
        EXPECT_EQ(Module1::DescriptionIndexDeferred(state), step.write == None);
        if (step.write == None) {
            EXPECT_EQ(sink.Index(), before);
        } else {
            EXPECT_EQ(sink.Index(), FullIndex(state));
            EXPECT_EQ(sink.writes.back().appendAt, step.write == Whole ? 0u : before.size());
        }
    }
}

TEST_F(DescriptionIndexTest, ARefusedAppendMakesTheFileAnewWithoutAFailure) {
    state.descriptions.push_back("one");
    ASSERT_TRUE(Module1::WriteDescriptionIndex(state));
    state.descriptions.push_back("two");
    sink.refuseAppends = true;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    ASSERT_EQ(sink.writes.size(), 3u);
    EXPECT_GT(sink.writes[1].appendAt, 0u);
    EXPECT_EQ(sink.writes[2].appendAt, 0u);
    EXPECT_EQ(sink.Index(), FullIndex(state));
    EXPECT_TRUE(state.failures.empty());
}

TEST_F(DescriptionIndexTest, WritesWholeWhenTheFileOrTheOutputChanged) {
    state.thumbnails.push_back("t0.jpg");
    state.descriptions.push_back("a");
    ASSERT_TRUE(Module1::WriteDescriptionIndex(state));
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"file removed", [&] { sink.memory.files().erase(sink.memory.files().find(Module1::kDescriptionIndexName)); }},
        {"file changed in size", [&] { sink.memory.files().find(Module1::kDescriptionIndexName)->second.push_back('x'); }},
        {"lists replaced", [&] { state.descriptions = Module1::TextList{"b"}; }},
        {"lists cleared and refilled", [&] {
             state.thumbnails.clear();
             state.thumbnails.push_back("u0.jpg");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
        EXPECT_EQ(sink.writes.back().appendAt, 0u);
        EXPECT_EQ(sink.Index(), FullIndex(state));
    }

    // Another sink (or folder) gets the whole file, and so does this one
    // again afterwards, as it may have changed meanwhile.
    Module1::MemorySink other;
    state.sink = &other;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(Text(other.files().at(std::string(Module1::kDescriptionIndexName))), FullIndex(state));
    state.sink = &sink;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(sink.writes.back().appendAt, 0u);
}

TEST_F(DescriptionIndexTest, AFailedWriteIsRecordedAndTheNextCallWritesWhole) {
    state.descriptions.push_back("a");
    ASSERT_TRUE(Module1::WriteDescriptionIndex(state));
    state.descriptions.push_back("b");
    sink.memory.failWith = [](std::string_view) { return ENOSPC; };
    EXPECT_FALSE(Module1::WriteDescriptionIndex(state));
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, "thumb_description.txt");
    EXPECT_EQ(state.failures[0].reason, "No space left on device");

    sink.memory.failWith = nullptr;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(sink.writes.back().appendAt, 0u);
    EXPECT_EQ(sink.Index(), FullIndex(state));
}

// The same on disk.
using DescriptionIndexOnDiskTest = DecoderTest;

TEST_F(DescriptionIndexOnDiskTest, FileFollowsTheListsAcrossPassesAndOutsideChanges) {
    const std::string one = Recording("1.kss", Concat({DescriptionFrame("first"), DescriptionFrame("second")}));
    const std::string two = Recording("2.kss", Concat({ChunkFrame(0xA, 1, Bytes(200, 1)), DescriptionFrame("third")}));
    Module1::SetSelectedFiles(state, {one});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Text(Output("thumb_description.txt")), " | first\r\n | second\r\n");
    Module1::SetSelectedFiles(state, {two});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Text(Output("thumb_description.txt")), "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n");

    // One more description: appended to the file as it is, the same file.
    // A reader that opened it before sees the new line through its open
    // file, which a file made anew under the name would not give it (and on
    // Windows, where an open file can't be replaced, the write would fail).
    std::ifstream before(state.outputDir / "thumb_description.txt", std::ios::binary);
    ASSERT_TRUE(before);
    const std::string three = Recording("3.kss", DescriptionFrame("fourth"));
    Module1::SetSelectedFiles(state, {three});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Text(Output("thumb_description.txt")),
              "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n | fourth\r\n");
    EXPECT_TRUE(state.failures.empty());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}),
              "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n | fourth\r\n")
        << "appended lines made a new file";
    before.close();

    // Removed by someone else: written again, whole, even with nothing new.
    std::filesystem::remove(state.outputDir / "thumb_description.txt");
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(Text(Output("thumb_description.txt")),
              "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n | fourth\r\n");

    // Another output folder gets the whole index.
    const auto elsewhere = dir_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    state.outputDir = elsewhere;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(Text(ReadFile(elsewhere / "thumb_description.txt")),
              "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n | fourth\r\n");
}

}  // namespace
