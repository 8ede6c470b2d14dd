// What each system does below the engine, held to one behaviour: names
// beyond ASCII, failures that read the same words everywhere, the output
// folder's promises, offsets past 4 GiB, the program's own folder. These run
// on Linux and, cross-built, on Windows under Wine.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>

#include "OutputSink.h"
#include "System.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The words glibc's strerror gives: a failure names its cause the same way
// on every system the program runs on.
TEST(ErrorTextTest, ReadsAsOnLinux) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
        {EEXIST, "File exists"},               {EISDIR, "Is a directory"},
        {ENOTDIR, "Not a directory"},          {ENOSPC, "No space left on device"},
        {EROFS, "Read-only file system"},      {EIO, "Input/output error"},
        {EMFILE, "Too many open files"},       {EINVAL, "Invalid argument"},
        {ENOMEM, "Cannot allocate memory"},    {ENAMETOOLONG, "File name too long"},
        {EPIPE, "Broken pipe"},                {EXDEV, "Invalid cross-device link"},
        {ENOTEMPTY, "Directory not empty"},    {ENOSYS, "Function not implemented"},
    };
    for (const auto& c : cases) EXPECT_EQ(Module1::ErrorText(c.error), c.text) << "errno " << c.error;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

using SystemFilesTest = DecoderTest;

// A recording and an output folder whose names are not ASCII: the UTF-8
// text the engine is given names the same files on the disk.
TEST_F(SystemFilesTest, NamesBeyondAsciiAreReadAndWritten) {
    const std::string name = "B\xC3\xA4ume-\xE6\x97\xA5\xE6\x9C\xAC.kss";  // Bäume-日本.kss
    const std::string folder = "Ausgabe-\xE6\x97\xA5\xE6\x9C\xAC";          // Ausgabe-日本
    const fs::path recording = dir_ / Module1::PathFromUtf8(name);
    WriteFile(recording, Concat({KissFrame(IconPayload({7, 7})), DescriptionFrame("Baum")}));
    state.outputDir = dir_ / Module1::PathFromUtf8(folder);
    fs::create_directory(state.outputDir);

    const std::string given = Module1::Utf8Of(recording);
    ASSERT_NE(given.find(name), std::string::npos);
    Module1::SetSelectedFiles(state, {given});
    Module1::DecodeSelectedFiles(state);
    EXPECT_TRUE(state.failures.empty()) << state.failures[0].path << ": " << state.failures[0].reason;
    EXPECT_EQ(Output("icon_1.bmp"), Bytes({7, 7}));
    EXPECT_EQ(Text(Output("thumb_description.txt")), " | Baum\r\n");

    // A name that is missing is reported as given, in UTF-8.
    const std::string missing = Module1::Utf8Of(dir_ / Module1::PathFromUtf8("fehlt-\xE6\x97\xA5.kss"));
    Module1::SetSelectedFiles(state, {missing});
    Module1::DecodeSelectedFiles(state);
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, missing);
    EXPECT_EQ(state.failures[0].reason, "No such file or directory");
}

// Failures the folder gives: the path of the file and the words Linux uses.
TEST_F(SystemFilesTest, OutputFailuresNameTheFileAndTheCause) {
    // A folder under an output name: not touched, reported.
    fs::create_directory(state.outputDir / "icon_1.bmp");
    WriteFile(state.outputDir / "icon_1.bmp" / "inside", Bytes{1});
    Decode(IconPayload({1, 2, 3}));
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, Module1::Utf8Of(state.outputDir / "icon_1.bmp"));
    EXPECT_EQ(state.failures[0].reason, "Is a directory");
    EXPECT_EQ(ReadFile(state.outputDir / "icon_1.bmp" / "inside"), Bytes{1});
    EXPECT_EQ(OutputNames(), std::vector<std::string>{"icon_1.bmp"}) << "a temporary file was left";

    // A recording that is a folder.
    state.failures.clear();
    const fs::path folder = dir_ / "folder.kss";
    fs::create_directory(folder);
    EXPECT_FALSE(Module1::DecodeKISSFile(state, folder));
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].reason, "Is a directory");
}

// Whole files replace whole files; what the program writes carries no
// leftovers, and the leftovers of a program that no longer runs are
// cleared, those of a running one (this one) kept.
TEST_F(SystemFilesTest, FilesAreReplacedWholeAndLeftoversCleared) {
    WriteFile(state.outputDir / "icon_1.bmp", Bytes(5000, 9));
    Decode(IconPayload({4, 5}));
    EXPECT_EQ(Output("icon_1.bmp"), Bytes({4, 5}));
    EXPECT_EQ(OutputNames(), std::vector<std::string>{"icon_1.bmp"});

    // Process id 0x7FFFFFF0 is never given out (Windows ids are multiples
    // of 4; Linux stops at 2^22).
    const std::string dead = ".kss-tmp-2147483632-1";
    const std::string alive = ".kss-tmp-" + std::to_string(Module1::CurrentProcessId()) + "-999999";
    WriteFile(state.outputDir / dead, Bytes{1});
    WriteFile(state.outputDir / alive, Bytes{2});
    fs::create_directory(state.outputDir / ".kss-tmp-2147483632-2");
    Module1::FolderSink sink(state.outputDir);
    EXPECT_EQ(sink.RemoveLeftovers(), 1u);
    EXPECT_FALSE(fs::exists(state.outputDir / dead));
    EXPECT_TRUE(fs::exists(state.outputDir / alive));
    EXPECT_TRUE(fs::is_directory(state.outputDir / ".kss-tmp-2147483632-2"));
}

// Appending adds to the file in place, only to a plain file of the size
// the caller expects; anything else is refused and the file left as it is.
TEST_F(SystemFilesTest, AppendsOnlyToTheFileAsItWasLeft) {
    WriteFile(state.outputDir / "index.txt", Bytes{'a', '\n'});
    Module1::FolderSink sink(state.outputDir);
    EXPECT_EQ(sink.SizeOf("index.txt"), 2);
    EXPECT_EQ(sink.SizeOf("none.txt"), -1);
    fs::create_directory(state.outputDir / "folder.txt");
    EXPECT_EQ(sink.SizeOf("folder.txt"), -1);

    const Bytes line{'b', '\n'};
    sink.Begin("index.txt", 2);
    sink.Write(line);
    EXPECT_EQ(sink.End(), 0);
    EXPECT_EQ(Text(Output("index.txt")), "a\nb\n");

    sink.Begin("index.txt", 2);  // the file holds 4 bytes now
    sink.Write(line);
    EXPECT_NE(sink.End(), 0);
    EXPECT_EQ(Text(Output("index.txt")), "a\nb\n");
}

// A link under an output name, to someone else's file, is replaced, never
// written through, and never appended to. (Windows makes symbolic links
// only with a privilege; where it refuses, that case has nothing to test.)
TEST_F(SystemFilesTest, LinksUnderOutputNamesAreReplaced) {
    const struct {
        const char* what;
        void (*make)(const fs::path& victim, const fs::path& at, std::error_code& ec);
    } cases[] = {
        {"symbolic link", [](const fs::path& v, const fs::path& at, std::error_code& ec) { fs::create_symlink(v, at, ec); }},
        {"second name", [](const fs::path& v, const fs::path& at, std::error_code& ec) { fs::create_hard_link(v, at, ec); }},
    };
    int tested = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path victim = dir_ / (std::string("victim of ") + c.what);
        WriteFile(victim, Bytes{1, 2, 3});
        for (const char* name : {"icon_1.bmp", "thumb_description.txt"}) fs::remove(state.outputDir / name);
        std::error_code ec;
        c.make(victim, state.outputDir / "icon_1.bmp", ec);
        if (ec) continue;
        c.make(victim, state.outputDir / "thumb_description.txt", ec);
        ASSERT_FALSE(ec) << ec.message();
        ++tested;

        Module1::FolderSink sink(state.outputDir);
        EXPECT_EQ(sink.SizeOf("thumb_description.txt"), -1) << "a link offered for appending";
        sink.Begin("thumb_description.txt", 3);
        sink.Write(Bytes{9});
        EXPECT_NE(sink.End(), 0);

        Module1::DecoderState run;
        run.outputDir = state.outputDir;
        Module1::DecodeFrame(run, IconPayload({4, 5}));
        EXPECT_TRUE(run.failures.empty());
        EXPECT_EQ(ReadFile(victim), Bytes({1, 2, 3}));
        EXPECT_FALSE(fs::is_symlink(state.outputDir / "icon_1.bmp"));
        EXPECT_EQ(Output("icon_1.bmp"), Bytes({4, 5}));
    }
    EXPECT_GT(tested, 0);
}

// A seek lands past 4 GiB (a 32-bit offset would wrap to the start). The
// file is sparse: it takes no room on the disk.
TEST_F(SystemFilesTest, SeeksReachPastFourGiB) {
    const fs::path big = dir_ / "big.bin";
    const std::uint64_t at = (std::uint64_t{1} << 32) + 100;
    WriteFile(big, Bytes{'s', 't', 'a', 'r'});
    std::error_code ec;
    fs::resize_file(big, at, ec);
    ASSERT_FALSE(ec) << ec.message();
    {
        std::ofstream out(big, std::ios::binary | std::ios::app);
        out << "mark";
    }
    const std::unique_ptr<std::FILE, FileCloser> file(Module1::OpenForReading(big));
    ASSERT_TRUE(file);
    ASSERT_EQ(Module1::SeekTo(file.get(), at), 0);
    char read[4] = {};
    ASSERT_EQ(std::fread(read, 1, 4, file.get()), 4u);
    EXPECT_EQ(std::string(read, 4), "mark");
}

// The program's folder is where the running test program is.
TEST(ProgramDirectoryTest, IsTheFolderOfThisProgram) {
    const fs::path folder = Module1::ProgramDirectory();
    ASSERT_FALSE(folder.empty());
    bool found = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string stem = entry.path().stem().string();
        found = found || stem == "decoding_tests";
    }
    EXPECT_TRUE(found) << Module1::Utf8Of(folder);
}

}  // namespace
