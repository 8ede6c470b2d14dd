/*
 * Tests for the decoding pass. SetSelectedFiles sorts the chosen recordings, and
 * DecodeSelectedFiles decodes them in that order into one DecoderState, writing icons, thumbnails
 * and the description index into outputDir. The same state is kept between passes, so icon numbers
 * and half-built thumbnails carry over from one pass to the next. Failures are counted and listed
 * per pass, a stop request ends a pass early, and a progress callback reports the bytes read. Each
 * test builds recordings on disk with Recording and reads the results back with Output.
 */
#include "TestSupport.h"

namespace {

using namespace testsupport;

using DecodePassTest = DecoderTest;
using List = std::vector<std::string>;

// Turns the index bytes into a string so they can be compared with text literals and printed
// readably when a check fails.
std::string IndexText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The sort ignores case, so b comes before B2 and C. A and a compare equal and stay in the order
// they were given. A second call replaces the list instead of adding to it.
TEST(SelectionTest, SortedWithoutRegardToCase) {
    Module1::DecoderState state;
    Module1::SetSelectedFiles(state, {"/d/b.kss", "/d/A.kss", "/d/C.kss", "/d/a.kss", "/d/B2.kss"});
    EXPECT_EQ(state.selectedFiles, (List{"/d/A.kss", "/d/a.kss", "/d/b.kss", "/d/B2.kss", "/d/C.kss"}));
    Module1::SetSelectedFiles(state, {"/x.kss"});
    EXPECT_EQ(state.selectedFiles, List{"/x.kss"});
}

// Thumbnail chunks count down: chunk 2, then chunk 1, for id 0xA make one file named after the id
// in eight hex digits. Icons are numbered in decode order.
TEST_F(DecodePassTest, DecodesTheSelectionInOrderAndWritesTheIndex) {
    const std::string b = Recording("b.kss", Concat({KissFrame(IconPayload({'B'})), KissFrame(DescriptionPayload("from b"))}));
    const std::string a = Recording("A.kss", Concat({KissFrame(IconPayload({'A'})),
                                                     KissFrame(ChunkPayload(0xA, 2, Bytes(200, 2))),
                                                     KissFrame(ChunkPayload(0xA, 1, Bytes(200, 1))),
                                                     KissFrame(DescriptionPayload("from A"))}));
    // b is given first, but sorting puts A.kss first, so A's icon becomes icon_1 and "from A"
    // comes first.
    Module1::SetSelectedFiles(state, {b, a});
    Module1::DecodeSelectedFiles(state);

    EXPECT_EQ(state.icons, (List{"icon_1.bmp", "icon_2.bmp"}));
    EXPECT_EQ(Output("icon_1.bmp"), Bytes{'A'});
    EXPECT_EQ(Output("icon_2.bmp"), Bytes{'B'});
    EXPECT_EQ(state.thumbnails, List{"thumb_0000000A.jpg"});
    EXPECT_EQ(state.descriptions, (List{"from A", "from b"}));
    // status is left naming the last file decoded.
    EXPECT_EQ(state.status, b);
    // Line i pairs thumbnail i with description i. "from b" has no thumbnail, so its line starts
    // with " | ". Every line ends in CRLF.
    EXPECT_EQ(IndexText(Output("thumb_description.txt")), "thumb_0000000A.jpg | from A\r\n | from b\r\n");
    EXPECT_EQ(state.failureCount, 0u);
    EXPECT_TRUE(state.failures.empty());
}

// The number of lines follows the descriptions: a description with no thumbnail gets a line with
// an empty name, and a thumbnail with no description gets no line.
TEST_F(DecodePassTest, DescriptionIndexPairsByPosition) {
    const struct {
        const char* what;
        List thumbnails;
        List descriptions;
        std::string index;
    } cases[] = {
        {"nothing", {}, {}, ""},
        {"more descriptions", {"thumb_1.jpg"}, {"a", "b", "c"}, "thumb_1.jpg | a\r\n | b\r\n | c\r\n"},
        {"more thumbnails", {"thumb_1.jpg", "thumb_2.jpg"}, {"a"}, "thumb_1.jpg | a\r\n"},
        {"empty description", {"thumb_1.jpg"}, {""}, "thumb_1.jpg | \r\n"},
        {"bytes go unchanged", {"t"}, {"x\r\ny\xE9\xFF"}, "t | x\r\ny\xE9\xFF\r\n"},
    };
    // The lists are cleared and refilled for each case, so each index must match exactly the lines
    // of that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.thumbnails.clear();
        state.descriptions.clear();
        for (const auto& t : c.thumbnails) state.thumbnails.push_back(t);
        for (const auto& d : c.descriptions) state.descriptions.push_back(d);
        // Returns true when the write succeeded. A failed write returns false and records a
        // failure.
        EXPECT_TRUE(Module1::WriteDescriptionIndex(state));
        EXPECT_EQ(IndexText(Output("thumb_description.txt")), c.index);
    }
}

// Even a recording with no frames rewrites the index, which replaces the leftover text with an
// empty file.
TEST_F(DecodePassTest, EmptyRecordingStillRewritesTheIndex) {
    WriteFile(state.outputDir / "thumb_description.txt", Text("left over from an earlier run\r\n"));
    Module1::SetSelectedFiles(state, {Recording("empty.kss", {})});
    Module1::DecodeSelectedFiles(state);
    EXPECT_TRUE(HasOutput("thumb_description.txt"));
    EXPECT_TRUE(Output("thumb_description.txt").empty());
    EXPECT_EQ(state.status, state.selectedFiles[0]);
}

// The selection {two, one} sorts to 1.kss, 2.kss, so chunks 3, 2, 1 of thumbnail 5 arrive in that
// order across the two files.
TEST_F(DecodePassTest, StateCarriesAcrossFilesAndPasses) {
    // A thumbnail that starts in one file and ends in the next, icons
    // numbered on across passes, and a thumbnail that spans two passes.
    const std::string one = Recording("1.kss", Concat({KissFrame(IconPayload({1})), KissFrame(ChunkPayload(0x5, 3, Bytes(200, 3)))}));
    const std::string two = Recording("2.kss", Concat({KissFrame(IconPayload({2})), KissFrame(ChunkPayload(0x5, 2, Bytes(200, 2))),
                                                       KissFrame(ChunkPayload(0x5, 1, Bytes(200, 1)))}));
    const std::string three = Recording("3.kss", Concat({KissFrame(IconPayload({3})), KissFrame(ChunkPayload(0x6, 2, Bytes(200, 6)))}));
    const std::string four = Recording("4.kss", KissFrame(ChunkPayload(0x6, 1, Bytes(200, 7))));

    Module1::SetSelectedFiles(state, {two, one});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Output("thumb_00000005.jpg"), Concat({Bytes(200, 3), Bytes(200, 2), Bytes(200, 1)}));

    Module1::SetSelectedFiles(state, {three});
    Module1::DecodeSelectedFiles(state);
    // After three, thumbnail 6 still waits for chunk 1, and highestChunk keeps its mark of 2 into
    // the next pass.
    EXPECT_EQ(state.highestChunk, 2);
    Module1::SetSelectedFiles(state, {four});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(Output("thumb_00000006.jpg"), Concat({Bytes(200, 6), Bytes(200, 7)}));

    // Icon numbers go on from one pass to the next instead of starting again at 1.
    EXPECT_EQ(state.icons, (List{"icon_1.bmp", "icon_2.bmp", "icon_3.bmp"}));
    EXPECT_EQ(Output("icon_3.bmp"), Bytes{3});
    EXPECT_EQ(state.thumbnails, (List{"thumb_00000005.jpg", "thumb_00000006.jpg"}));
}

// a-missing sorts before b-good, so the failure comes first and the good file is still decoded.
// The reason is the system's error text.
TEST_F(DecodePassTest, FileThatCantBeOpenedIsRecordedAndThePassGoesOn) {
    const std::string missing = (dir_ / "a-missing.kss").string();
    const std::string good = Recording("b-good.kss", KissFrame(DescriptionPayload("still decoded")));
    Module1::SetSelectedFiles(state, {good, missing});
    Module1::DecodeSelectedFiles(state);

    EXPECT_EQ(state.descriptions, List{"still decoded"});
    EXPECT_EQ(IndexText(Output("thumb_description.txt")), " | still decoded\r\n");
    ASSERT_EQ(state.failureCount, 1u);
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, missing);
    EXPECT_EQ(state.failures[0].reason, "No such file or directory");

    // Each pass reports its own failures.
    Module1::SetSelectedFiles(state, {good});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.failureCount, 0u);
    EXPECT_TRUE(state.failures.empty());
}

// A directory fails with "Is a directory" and produces no output at all. An empty recording, by
// contrast, still writes the index.
TEST_F(DecodePassTest, FolderGivenAsRecordingCantBeOpenedAndWritesNothing) {
    const std::string folder = (dir_ / "folder.kss").string();
    std::filesystem::create_directory(folder);
    Module1::SetSelectedFiles(state, {folder});
    Module1::DecodeSelectedFiles(state);
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, folder);
    EXPECT_EQ(state.failures[0].reason, "Is a directory");
    // Not even the index: the folder was no recording.
    EXPECT_TRUE(OutputNames().empty());
    // DecodeKISSFile reports the same failure to open by returning false.
    EXPECT_FALSE(Module1::DecodeKISSFile(state, folder));
}

TEST_F(DecodePassTest, StopEndsThePassAtTheNextFrameAndTheIndexIsWritten) {
    // The stop arrives while icon_2.bmp is written, as from another thread:
    // the frames after it and the next recording are not decoded.
    std::atomic<bool> stop{false};
    // The decoder reads the stop flag through this pointer, so another thread can set it during a
    // pass.
    state.stopRequest = &stop;
    Module1::MemorySink sink;
    // failWith is used only as a hook: it returns 0, so every write succeeds, and it sets stop
    // while icon_2.bmp is being written.
    sink.failWith = [&](std::string_view name) {
        if (name == "icon_2.bmp") stop = true;
        return 0;
    };
    state.sink = &sink;
    const std::string a = Recording("a.kss", Concat({DescriptionFrame("one"), IconFrame({1}), IconFrame({2}),
                                                     DescriptionFrame("two"), IconFrame({3})}));
    const std::string b = Recording("b.kss", DescriptionFrame("three"));
    Module1::SetSelectedFiles(state, {a, b});
    Module1::DecodeSelectedFiles(state);

    // icon_2.bmp was written in full before the stop took effect. The next frame, "two", and all
    // of b.kss are skipped.
    EXPECT_EQ(state.icons, (List{"icon_1.bmp", "icon_2.bmp"}));
    EXPECT_EQ(state.descriptions, List{"one"});
    // currentFile and status still point at the first recording because the pass never reached b.
    EXPECT_EQ(state.currentFile, 0u);
    EXPECT_EQ(state.status, a);
    const auto& index = sink.files().at(std::string(Module1::kDescriptionIndexName));
    EXPECT_EQ(std::string(index.begin(), index.end()), " | one\r\n");
    EXPECT_TRUE(state.failures.empty());

    // Taken back, the next pass runs as usual.
    stop = false;
    Module1::SetSelectedFiles(state, {b});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.descriptions, (List{"one", "three"}));
}

// The sorted order is a, b, c, so file index 0 is a.kss, 1 is b.kss and 2 is c.kss.
TEST_F(DecodePassTest, ProgressReportsBytesReadPerFile) {
    // 1.5 MiB: the reader takes 1 MiB at a time.
    Bytes large = DescriptionFrame("big");
    // 3 << 19 is 1,572,864 bytes. The first read of 1,048,576 bytes (1 << 20) gives one report,
    // and the rest gives a second report with the running total.
    large.resize(3 << 19, 0x00);
    const std::string a = Recording("a.kss", DescriptionFrame("small"));
    const std::string b = Recording("b.kss", large);
    const std::string c = Recording("c.kss", {});
    std::vector<std::pair<std::size_t, std::uint64_t>> reports;
    // Every report must come while currentFile already names the file being read.
    state.progress = [&](std::size_t file, std::uint64_t bytes) {
        EXPECT_EQ(file, state.currentFile);
        reports.emplace_back(file, bytes);
    };
    Module1::SetSelectedFiles(state, {c, b, a});
    Module1::DecodeSelectedFiles(state);
    const std::uint64_t small = DescriptionFrame("small").size();
    EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, std::uint64_t>>{
                           {0, small}, {1, 1 << 20}, {1, 3 << 19}, {2, 0}}));
    EXPECT_EQ(state.currentFile, 2u);
    EXPECT_EQ(state.descriptions, (List{"small", "big"}));
}

// The decoded names are listed even when their files can't be written.
TEST_F(DecodePassTest, OutputThatCantBeWrittenIsRecordedAndNamesStayListed) {
    state.outputDir = dir_ / "no-such-folder";
    const std::string rec = Recording("r.kss", Concat({KissFrame(IconPayload({1, 2})),
                                                       KissFrame(ChunkPayload(0x1, 2, Bytes(200, 2))),
                                                       KissFrame(ChunkPayload(0x1, 1, Bytes(200, 1))),
                                                       KissFrame(DescriptionPayload("d"))}));
    Module1::SetSelectedFiles(state, {rec});
    Module1::DecodeSelectedFiles(state);

    // Descriptions pair with thumbnails by position, so the names stay.
    EXPECT_EQ(state.icons, List{"icon_1.bmp"});
    EXPECT_EQ(state.thumbnails, List{"thumb_00000001.jpg"});
    EXPECT_EQ(state.descriptions, List{"d"});
    // The thumbnail wasn't written, so the mark isn't set back.
    EXPECT_EQ(state.highestChunk, 2);
    // The three failures come in order: the icon, the thumbnail, then the index. Each carries the
    // full output path.
    ASSERT_EQ(state.failureCount, 3u);
    const std::filesystem::path folder = dir_ / "no-such-folder";
    EXPECT_EQ(state.failures[0].path, (folder / "icon_1.bmp").string());
    EXPECT_EQ(state.failures[1].path, (folder / "thumb_00000001.jpg").string());
    EXPECT_EQ(state.failures[2].path, (folder / "thumb_description.txt").string());
    for (const auto& f : state.failures) EXPECT_EQ(f.reason, "No such file or directory");
}

// Every one of the 250 icons fails, and so does the index, giving 251 in all. The list stops
// growing at kMaxFailuresKept, but the count goes on.
TEST_F(DecodePassTest, FailureListIsBoundedButCountsEverything) {
    state.outputDir = dir_ / "no-such-folder";
    Bytes recording;
    for (int i = 0; i < 250; ++i) recording = Concat({recording, KissFrame(IconPayload({1}))});
    Module1::SetSelectedFiles(state, {Recording("many.kss", recording)});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.icons.size(), 250u);
    EXPECT_EQ(state.failureCount, 251u);  // every icon and the index
    EXPECT_EQ(state.failures.size(), Module1::kMaxFailuresKept);
}

}  // namespace
