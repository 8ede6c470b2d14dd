// The description index is brought up to date, not rewritten: after every
// call it holds exactly the lines the lists give, and only the lines from
// the first changed one on were written.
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

// Records what each file write kept and added, on top of a MemorySink.
class RecordingSink : public Module1::OutputSink {
public:
    struct Written {
        std::uint64_t keep;
        std::string added;
    };
    void Begin(std::string_view name, std::uint64_t keep) override {
        memory.Begin(name, keep);
        writes.push_back({keep, {}});
    }
    void Write(std::span<const std::uint8_t> bytes) override {
        // Stopped half way: only the first `stopAfter` bytes of a write get
        // through, as when the program ends in the middle of it.
        const std::size_t n = std::min<std::size_t>(bytes.size(), stopAfter - std::min(stopAfter, writes.back().added.size()));
        memory.Write(bytes.first(n));
        writes.back().added.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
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
    std::size_t stopAfter = std::size_t(-1);
};

class DescriptionIndexTest : public ::testing::Test {
protected:
    void SetUp() override { state.sink = &sink; }
    Module1::DecoderState state;
    RecordingSink sink;
};

TEST_F(DescriptionIndexTest, WritesOnlyFromTheFirstChangedLine) {
    // Each step adds thumbnails and descriptions, then brings the index up
    // to date: the write must keep the bytes before the first line that
    // changed and add the rest.
    const auto line = [](std::string_view name, std::string_view text) {
        return std::string(name) + " | " + std::string(text) + "\r\n";
    };
    const struct Step {
        const char* what;
        std::vector<std::string> thumbnails, descriptions;
        bool writes;             // is the file written at all
        std::string kept, added; // what the write keeps and adds
    } steps[] = {
        {"first call writes the file, even empty", {}, {}, true, "", ""},
        {"nothing new: nothing written", {}, {}, false, "", ""},
        {"descriptions ahead of their thumbnails", {}, {"a", "b", "c"}, true, "",
         line("", "a") + line("", "b") + line("", "c")},
        {"more of them: only appended", {}, {"d"}, true, line("", "a") + line("", "b") + line("", "c"), line("", "d")},
        {"a thumbnail names line 0: from there on", {"t0.jpg"}, {}, true, "",
         line("t0.jpg", "a") + line("", "b") + line("", "c") + line("", "d")},
        {"two more name lines 1 and 2", {"t1.jpg", "t2.jpg"}, {}, true, line("t0.jpg", "a"),
         line("t1.jpg", "b") + line("t2.jpg", "c") + line("", "d")},
        {"a thumbnail and a description at once", {"t3.jpg"}, {"e"}, true,
         line("t0.jpg", "a") + line("t1.jpg", "b") + line("t2.jpg", "c"), line("t3.jpg", "d") + line("", "e")},
        {"two thumbnails: one names the last line, one waits", {"t4.jpg", "t5.jpg"}, {}, true,
         line("t0.jpg", "a") + line("t1.jpg", "b") + line("t2.jpg", "c") + line("t3.jpg", "d"), line("t4.jpg", "e")},
        {"a thumbnail beyond the descriptions: nothing written", {"t6.jpg"}, {}, false, "", ""},
        {"a description pairs with a waiting thumbnail: appended", {}, {"f"}, true,
         line("t0.jpg", "a") + line("t1.jpg", "b") + line("t2.jpg", "c") + line("t3.jpg", "d") + line("t4.jpg", "e"),
         line("t5.jpg", "f")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& t : step.thumbnails) state.thumbnails.push_back(t);
        for (const auto& d : step.descriptions) state.descriptions.push_back(d);
        const std::size_t before = sink.writes.size();
        EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
        EXPECT_EQ(sink.Index(), FullIndex(state));
        ASSERT_EQ(sink.writes.size(), before + (step.writes ? 1 : 0));
        if (step.writes) {
            EXPECT_EQ(sink.writes.back().keep, step.kept.size());
            EXPECT_EQ(sink.writes.back().added, step.added);
        }
    }
}

TEST_F(DescriptionIndexTest, AStoppedWriteLeavesWholeEarlierLinesAndAPrefix) {
    for (const char* d : {"one", "two", "three"}) state.descriptions.push_back(d);
    state.thumbnails.push_back("t0.jpg");
    ASSERT_TRUE(Module1::WriteDescriptionIndex(state));
    const std::string paired = "t0.jpg | one\r\n";

    // The next write starts at line 1 and is stopped after 5 bytes.
    state.thumbnails.push_back("t1.jpg");
    state.descriptions.push_back("four");
    sink.stopAfter = 5;
    Module1::WriteDescriptionIndex(state);
    EXPECT_EQ(sink.Index(), paired + "t1.jp");
    // What was left is no longer what the bookkeeping says: the next call
    // notices by the size and writes the file whole.
    sink.stopAfter = std::size_t(-1);
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(sink.writes.back().keep, 0u);
    EXPECT_EQ(sink.Index(), FullIndex(state));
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
        EXPECT_EQ(sink.writes.back().keep, 0u);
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
    EXPECT_EQ(sink.writes.back().keep, 0u);
}

TEST_F(DescriptionIndexTest, AFailedWriteIsRecordedAndTheNextCallWritesWhole) {
    state.descriptions.push_back("a");
    ASSERT_TRUE(Module1::WriteDescriptionIndex(state));
    state.descriptions.push_back("b");
    sink.memory.failWith = [](std::string_view) { return ENOSPC; };
    EXPECT_FALSE(Module1::WriteDescriptionIndex(state));
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, "thumb_description.txt");
    EXPECT_EQ(state.failures[0].reason, std::system_category().message(ENOSPC));

    sink.memory.failWith = nullptr;
    EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
    EXPECT_EQ(sink.writes.back().keep, 0u);
    EXPECT_EQ(sink.Index(), FullIndex(state));
}

// The same on disk: the folder sink cuts the file and writes on from there.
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

    // One more description: the file is cut after its paired line and
    // written on from there, leaving that line's bytes where they were.
    const std::string three = Recording("3.kss", DescriptionFrame("fourth"));
    Module1::SetSelectedFiles(state, {three});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Text(Output("thumb_description.txt")),
              "thumb_0000000A.jpg | first\r\n | second\r\n | third\r\n | fourth\r\n");
    EXPECT_EQ(state.writtenIndex.pairedBytes, std::string("thumb_0000000A.jpg | first\r\n").size());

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
