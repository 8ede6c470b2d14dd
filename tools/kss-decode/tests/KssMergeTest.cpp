// kss-decode --merge as a user runs it: what it prints, writes and returns.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "FolderLock.h"
#include "OutputSink.h"
#include "Utf8.h"

#include "TestSupport.h"

namespace {

using namespace testsupport;

// Status is the program's exit code, or -1 when popen failed or the program did not exit normally
// (for example, when a signal killed it). Output holds stdout and stderr together, in the order
// they were written.
struct ToolRun {
    int status;
    std::string output;
};

// Wraps `s` in single quotes for the shell, where no character is special. Each quote inside
// becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. Newlines and bytes
// outside UTF-8 pass through as they are.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs kss-decode in `folder`, so that recordings can be named as a user
// names them there.
ToolRun KssDecodeIn(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    // The cd runs first, so relative names such as "merged" and "a.kss" resolve inside `folder`.
    // The && keeps the program from running in the wrong folder if cd fails.
    std::string command = "cd " + Quoted(folder.string()) + " && " + Quoted(KSS_DECODE_PATH);
    for (const auto& a : args) command += " " + Quoted(a);
    command += " 2>&1";
    ToolRun run{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    const int raw = ::pclose(pipe);
    // pclose gives a wait status, not an exit code, so it is unpacked here.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// A 200-byte chunk that begins with FF D8, the JPEG start-of-image marker. The merge tests below
// send it as the highest-numbered chunk, which the written files show is where a thumbnail begins.
Bytes Start(std::uint8_t fill) {
    Bytes b(200, fill);
    b[0] = 0xFF, b[1] = 0xD8;
    return b;
}

class KssMergeTest : public DecoderTest {
protected:
    // The base SetUp runs first so its state is ready before Recording uses it.
    void SetUp() override {
        DecoderTest::SetUp();
        // Station a lost chunk 2 of A1B2C3D4; station b the start of
        // 00000BEE, which nobody else received; both lost chunk 2 of
        // 00000C01; they disagree on chunk 1 of A1B2C3D4.
        Recording("a.kss", Concat({IconFrame({'i'}), ChunkFrame(0xA1B2C3D4, 3, Start(1)),
                                   ChunkFrame(0xA1B2C3D4, 1, Bytes(120, 3)), DescriptionFrame("first"),
                                   ChunkFrame(0x00000C01, 3, Start(4)), ChunkFrame(0x00000C01, 1, Bytes(200, 6)),
                                   DescriptionFrame("second")}));
        // Both recordings carry icon 'i'; the merged folder holds it once as icon_1 and b's extra
        // 'j' as icon_2. Station b's only chunk of 00000BEE is chunk 1, so the start of that
        // thumbnail is never received.
        Recording("b.kss", Concat({IconFrame({'i'}), ChunkFrame(0xA1B2C3D4, 3, Start(1)),
                                   ChunkFrame(0xA1B2C3D4, 2, Bytes(200, 2)), ChunkFrame(0xA1B2C3D4, 1, Bytes(120, 9)),
                                   DescriptionFrame("first"), ChunkFrame(0x00000C01, 3, Start(4)),
                                   ChunkFrame(0x00000C01, 1, Bytes(200, 6)), DescriptionFrame("second"),
                                   ChunkFrame(0x00000BEE, 1, Bytes(200, 7)), IconFrame({'j'})}));
    }
};

TEST_F(KssMergeTest, JsonSaysWhatWasMergedAndWhereEachChunkCameFrom) {
    const ToolRun run = KssDecodeIn(dir_, {"--merge", "--json", "--out", "merged", "a.kss", "b.kss"});
    EXPECT_EQ(run.status, 0) << run.output;
    // In sources, each chunk is credited to one recording. b.kss also carried chunks 1 and 3 of
    // A1B2C3D4, yet they are listed under a.kss, the recording given first. The conflict's first
    // version, a.kss, is the one kept.
    EXPECT_EQ(run.output,
              "{\n"
              "  \"thumbnails\": [\"thumb_A1B2C3D4.jpg\", \"thumb_00000C01.jpg\"],\n"
              "  \"icons\": [\"icon_1.bmp\", \"icon_2.bmp\"],\n"
              "  \"incomplete\": {\"thumb_00000C01.jpg\": [2]},\n"
              "  \"incomplete_icons\": {},\n"
              "  \"start_missing\": [\"thumb_00000BEE.jpg\"],\n"
              "  \"sources\": {\"thumb_A1B2C3D4.jpg\": {\"a.kss\": [1, 3], \"b.kss\": [2]}, "
              "\"thumb_00000C01.jpg\": {\"a.kss\": [1, 3]}, \"thumb_00000BEE.jpg\": {\"b.kss\": [1]}},\n"
              "  \"conflicts\": [{\"kind\": \"chunk\", \"thumbnail\": \"thumb_A1B2C3D4.jpg\", \"chunk\": 1, "
              "\"versions\": [{\"recordings\": [\"a.kss\"]}, {\"recordings\": [\"b.kss\"]}]}],\n"
              "  \"failure_count\": 0,\n"
              "  \"failures\": [],\n"
              "  \"recording_notes\": []\n"
              "}\n");
    const auto out = dir_ / "merged";
    // The highest chunk comes first in the file. The 120 bytes of chunk 1 are followed by 80 zero
    // bytes, so chunk 1 fills a 200-byte slot like the others.
    Bytes whole = Concat({Start(1), Bytes(200, 2), Bytes(120, 3), Bytes(80, 0)});
    EXPECT_EQ(ReadFile(out / "thumb_A1B2C3D4.jpg"), whole);
    // Missing chunk 2 becomes 200 zero bytes between the chunks that did arrive.
    EXPECT_EQ(ReadFile(out / "thumb_00000C01.jpg"), Concat({Start(4), Bytes(200, 0), Bytes(200, 6)}));
    // A thumbnail whose start is missing is only listed, never written.
    EXPECT_FALSE(std::filesystem::exists(out / "thumb_00000BEE.jpg"));
    EXPECT_EQ(ReadFile(out / "icon_1.bmp"), Bytes{'i'});
    EXPECT_EQ(ReadFile(out / "icon_2.bmp"), Bytes{'j'});
    // One CRLF-ended line per description, each paired with the thumbnail received before it.
    EXPECT_EQ(ReadFile(out / "thumb_description.txt"),
              Text("thumb_A1B2C3D4.jpg | first\r\nthumb_00000C01.jpg | second\r\n"));
}

TEST_F(KssMergeTest, SummarySaysWhoGaveHowManyChunksAndWhatIsMissing) {
    const ToolRun run = KssDecodeIn(dir_, {"--merge", "--out", "merged", "a.kss", "b.kss"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The chunk count per recording follows the credit in sources: a.kss gave 1 and 3, b.kss gave
    // 2.
    EXPECT_NE(run.output.find("thumb_A1B2C3D4.jpg  3 chunks from a.kss 2, b.kss 1  first\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("thumb_00000C01.jpg  3 chunks from a.kss 2 (incomplete: chunk 2 missing)  second\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Start missing, not written (1):\n  thumb_00000BEE.jpg"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("thumb_A1B2C3D4.jpg chunk 1: kept the bytes of a.kss; other b.kss\n"),
              std::string::npos)
        << run.output;
}

// Each case pairs its arguments with an exit status (0 help or success, 1 a failed read or write,
// 2 a usage error) and a piece of the expected message.
TEST_F(KssMergeTest, ExitStatus) {
    // An ordinary file, so no folder can be made under it.
    WriteFile(dir_ / "not-a-folder", {});
    // The relative target resolves inside dir_, so the link names the same file as a.kss.
    std::filesystem::create_symlink("a.kss", dir_ / "also-a.kss");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"--merge", "--out", "m1", "a.kss", "missing.kss"}, 1, "missing.kss: No such file or directory"},
        {{"--merge", "--out", "not-a-folder/m", "a.kss"}, 1, "cannot create the output folder"},
        {{"--merge", "--out", "m2"}, 2, "--merge needs at least one recording"},
        {{"--merge", "--next", "a.kss"}, 2, "unknown option --next"},
        {{"--merge", "a.kss", "--out"}, 2, "--out needs a folder"},
        {{"--merge", "--out", "m3", "a.kss", "a.kss"}, 2, "given twice"},
        // The same file under other names would vote twice.
        {{"--merge", "--out", "m5", "a.kss", "b.kss", "./a.kss"}, 2, "recording ./a.kss is a.kss given twice"},
        {{"--merge", "--out", "m6", "a.kss", "also-a.kss"}, 2, "recording also-a.kss is a.kss given twice"},
        {{"--merge", "--help"}, 0, "usage: kss-decode --merge"},
        {{"--out", "m4", "--merge", "--", "a.kss"}, 0, "Merged 1 recording"},
    };
    for (const Case& c : cases) {
        const ToolRun run = KssDecodeIn(dir_, c.args);
        // The case's last argument is printed to tell the failing case apart.
        EXPECT_EQ(run.status, c.status) << c.args.back() << '\n' << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // A recording that can't be read still leaves the others' pictures.
    EXPECT_EQ(ReadFile(dir_ / "m1" / "icon_1.bmp"), Bytes{'i'});
}

// The merge keeps the pass's promises about the folder: temporary files a
// killed program left are removed, and a folder another program writes is
// left alone.
TEST_F(KssMergeTest, CleansLeftoversAndLeavesAFolderAnotherProgramWrites) {
    const std::filesystem::path out = dir_ / "m";
    std::filesystem::create_directory(out);
    // A process id no program has (ids stop far below 2^31 - 2).
    const std::string leftover = ".kss-tmp-2147483646-1";
    ASSERT_TRUE(Module1::FolderSink::IsTemporaryName(leftover));
    WriteFile(out / leftover, Bytes(100, 7));

    Module1::FolderLock other;
    // Take returns 0 once this test holds the folder, standing in for another program writing it.
    ASSERT_EQ(other.Take(out), 0);
    const ToolRun refused = KssDecodeIn(dir_, {"--merge", "--out", "m", "a.kss", "b.kss"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(": " + std::string(Module1::kFolderInUse)), std::string::npos) << refused.output;
    // The only entry is the leftover: while the folder is taken, nothing is written and nothing is
    // cleaned.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1) << "written into a taken folder";

    other.Release();
    const ToolRun run = KssDecodeIn(dir_, {"--merge", "--out", "m", "a.kss", "b.kss"});
    EXPECT_EQ(run.status, 0) << run.output;
    // Once the folder is free, the run removes the leftover before writing.
    EXPECT_FALSE(std::filesystem::exists(out / leftover));
    EXPECT_TRUE(std::filesystem::exists(out / "thumb_A1B2C3D4.jpg"));
}

// A named pipe among the recordings is said before the merge waits on it.
TEST_F(KssMergeTest, APipeIsSaidBeforeTheMergeWaitsOnIt) {
    // Opening a FIFO for reading blocks until a writer opens it, which keeps the merge waiting.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.kss").c_str(), 0600), 0);
    const std::string command = "cd '" + dir_.string() + "' && '" KSS_DECODE_PATH "' --merge --out p a.kss pipe.kss 2>&1";
    std::FILE* tool = ::popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char line[4096];
    std::string said;
    while (said.find("waiting for data") == std::string::npos && std::fgets(line, sizeof line, tool)) said += line;
    // The notice is the only output before the wait, and it uses the name as given.
    EXPECT_EQ(said, "kss-decode: waiting for data from pipe.kss (a named pipe)\n");
    // Written once and closed: the merge reads what came, and nothing more
    // on its second reading.
    {
        // Opening for writing releases the blocked reader; closing at once gives it end of file
        // with zero bytes.
        std::FILE* writer = std::fopen((dir_ / "pipe.kss").c_str(), "wb");
        ASSERT_NE(writer, nullptr);
        std::fclose(writer);
    }
    while (std::fgets(line, sizeof line, tool)) said += line;
    ::pclose(tool);
    // The empty pipe still counts as a merged recording.
    EXPECT_NE(said.find("Merged 2 recordings"), std::string::npos) << said;
}

// Names that are not UTF-8, or hold a newline: JSON stays valid, a failure
// stays on one line.
TEST_F(KssMergeTest, OddNamesStayValidJsonAndOneLine) {
    // Byte E9 alone is not valid UTF-8.
    std::filesystem::copy_file(dir_ / "b.kss", dir_ / "sta\xE9.kss");
    const ToolRun json = KssDecodeIn(dir_, {"--merge", "--json", "--out", "j", "a.kss", "sta\xE9.kss", "gone\n.kss"});
    EXPECT_EQ(json.status, 1) << json.output;
    std::string_view rest = json.output;
    // DecodeUtf8 returns the length of one valid sequence, or 0 at a byte that starts none.
    while (!rest.empty()) {
        char32_t c;
        const std::size_t n = Module1::DecodeUtf8(rest, c);
        ASSERT_NE(n, 0u) << "a raw byte in the JSON:\n" << json.output;
        rest.remove_prefix(n);
    }
    // The JSON shows the name with a literal \xE9, its backslash escaped for JSON and again for
    // C++.
    EXPECT_NE(json.output.find("\"sta\\\\xE9.kss\": ["), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"failure_count\": 1,\n  \"failures\": [\"gone\\\\n.kss: No such file or directory\"]"),
              std::string::npos)
        << json.output;

    const ToolRun text = KssDecodeIn(dir_, {"--merge", "--out", "t", "a.kss", "sta\xE9.kss", "gone\n.kss"});
    // The newline in the name is printed as backslash-n, so the failure stays on one line.
    EXPECT_NE(text.output.find("\n  gone\\n.kss: No such file or directory\n"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("sta\\xE9.kss 1"), std::string::npos) << text.output;
}

}  // namespace
