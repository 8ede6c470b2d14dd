// The decode pass against input and file systems that misbehave: recordings
// far larger than memory that never close their frame, recordings that
// can't be opened or read, and output folders that refuse writes.
//
// The tests run as root in CI, where permission bits stop nothing, so the
// failures are made with things that fail for root too: a folder where a
// file is expected, a path through a regular file, a file removed after the
// selection, /proc/self/mem (opens, then fails to read), and a limit on
// the size of written files (writes past it fail part way, as on a full
// disk). Cases that rest on permission bits run only for other users.

#include <sys/fsuid.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "KissBuilders.h"
#include "Module1.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool RunningAsRoot() { return geteuid() == 0; }

// Permission bits don't stop root. Run as root (as CI does), a case that
// needs them runs `work` with the file-system identity of an ordinary user
// (setfsuid drops root's power over permission bits for file access only,
// and for this thread only), in a folder that user may enter.
constexpr uid_t kNobody = 65534;
template <class Work>
void AsOrdinaryUser(bool needed, const fs::path& folder, Work work) {
    if (!needed || !RunningAsRoot()) {
        work();
        return;
    }
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    setfsgid(kNobody);
    setfsuid(kNobody);
    work();
    setfsuid(0);
    setfsgid(0);
}

std::string Reason(int error) { return std::system_category().message(error); }

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kss-bad-input-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Permission cases leave read-only or unreadable entries behind.
        for (const auto& entry : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// --- Building recordings ------------------------------------------------------

using testsupport::Concat;
using testsupport::DescriptionFrame;
using testsupport::IconFrame;
using testsupport::ReadFile;
using testsupport::Text;
using testsupport::WriteFile;

Bytes ChunkFrame(std::uint8_t identifier, std::uint16_t number, std::uint8_t fill) {
    return testsupport::ChunkFrame(identifier, number, Bytes(Module1::kChunkSize, fill));
}

Bytes Repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// --- Memory: huge recordings ----------------------------------------------------

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr long kResidentLimitKiB = 64 * 1024;

struct ChildRun {
    int exitCode = -1;     // 0: the pass listed exactly one icon and recorded no failure
    long maxResidentKiB = 0;
};

// Runs one decode pass over `recording` in a child process, so that its
// peak resident memory is measured alone. `feed`, when given, runs in this
// process while the child decodes (to stream a recording through a pipe);
// `parentEnd` and `childEnd` are the pipe ends each side must close.
ChildRun DecodeInChild(const std::string& recording, const fs::path& outputDir,
                       const std::function<void()>& feed = {}, int parentEnd = -1, int childEnd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (childEnd >= 0) close(childEnd);
        Module1::DecoderState state;
        state.outputDir = outputDir;
        Module1::SetSelectedFiles(state, {recording});
        Module1::DecodeSelectedFiles(state);
        _exit(state.icons.size() == 1 && state.failureCount == 0 ? 0 : 1);
    }
    ChildRun run;
    if (pid < 0) return run;
    if (parentEnd >= 0) close(parentEnd);
    if (feed) feed();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.maxResidentKiB = usage.ru_maxrss;  // kilobytes on Linux
    return run;
}

// An icon frame header claiming the longest icon (32767 bytes), with no
// data and no closing FEND: everything after it is the icon's data.
const Bytes kOpenIconFrame{Module1::kFend, 0x00, 0, 0, 0, 0, 2, 0x7F, 0xFF};

struct HugeCase {
    const char* name;
    // Makes the recording in `dir` (or streams it) and decodes it into `out`.
    std::function<ChildRun(const fs::path& dir, const fs::path& out)> run;
    std::uint8_t iconByte;  // what the 32767 icon bytes must all be
};

// A sparse file: the header, then a hole up to 1 GiB that reads as zeros.
ChildRun SparseUnclosedFrame(const fs::path& dir, const fs::path& out) {
    const fs::path path = dir / "sparse.kss";
    WriteFile(path, kOpenIconFrame);
    fs::resize_file(path, kGiB);
    return DecodeInChild(path.string(), out);
}

// 1 GiB of `pattern` after the header, streamed through a pipe that the
// child opens by path, as it would any recording.
ChildRun StreamedUnclosedFrame(const fs::path& out, const Bytes& pattern) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    const auto feed = [&] {
        // If the child dies early the write fails with EPIPE instead of
        // stopping this process.
        struct sigaction ignore{}, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        Bytes block;
        block.reserve(1 << 20);
        while (block.size() + pattern.size() <= (1u << 20)) block.insert(block.end(), pattern.begin(), pattern.end());
        bool ok = write(fds[1], kOpenIconFrame.data(), kOpenIconFrame.size()) ==
                  static_cast<ssize_t>(kOpenIconFrame.size());
        for (std::uint64_t sent = 0; ok && sent < kGiB; sent += block.size()) {
            std::size_t done = 0;
            while (ok && done < block.size()) {
                const ssize_t n = write(fds[1], block.data() + done, block.size() - done);
                ok = n > 0;
                if (ok) done += static_cast<std::size_t>(n);
            }
        }
        close(fds[1]);
        sigaction(SIGPIPE, &old, nullptr);
    };
    return DecodeInChild(path, out, feed, fds[0], fds[1]);
}

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class HugeRecordingTest : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeRecordingTest, DecodesInBoundedMemory) {
    const HugeCase& c = GetParam();
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);

    const ChildRun run = c.run(dir.path(), out);

    ASSERT_EQ(run.exitCode, 0) << "the child did not decode one icon without failure";
    // The frame is decoded at the end of the recording with what a field
    // can reach: the icon's 32767 bytes.
    EXPECT_EQ(ReadFile(out / "icon_1.bmp"), Repeat(c.iconByte, 32767));
    // The whole process counts, the test's own pages included; the reader
    // itself needs a 1 MiB block and one frame of at most 32 KiB. Under
    // AddressSanitizer the peak is higher (its shadow memory) but stays
    // far below the bound too, so the bound holds for both builds.
    RecordProperty("peak_resident_kib", std::to_string(run.maxResidentKiB));
    EXPECT_LT(run.maxResidentKiB, kResidentLimitKiB) << "peak resident memory in KiB";
}

INSTANTIATE_TEST_SUITE_P(
    NoClosingFend, HugeRecordingTest,
    ::testing::Values(
        HugeCase{"SparseGiBOfZeros", SparseUnclosedFrame, 0x00},
        // Every pair becomes one FEND byte.
        HugeCase{"GiBOfEscapedFends",
                 [](const fs::path&, const fs::path& out) {
                     return StreamedUnclosedFrame(out, {Module1::kFesc, Module1::kTfend});
                 },
                 Module1::kFend},
        // A FESC not followed by TFEND or TFESC stays as it is.
        HugeCase{"GiBOfLoneFescs",
                 [](const fs::path&, const fs::path& out) { return StreamedUnclosedFrame(out, {Module1::kFesc}); },
                 Module1::kFesc}),
    [](const ::testing::TestParamInfo<HugeCase>& info) { return std::string(info.param.name); });

// --- A pass over two good recordings around a bad one ----------------------------

// a.kss: an icon, chunks 3 and 2 of a thumbnail, a description.
// c.kss: the thumbnail's closing chunk 1, an icon, a description.
// The thumbnail spans the bad recording between them, so the chunk store
// and the mark must come through the failure unharmed.
const Bytes kIconA = Text("BM first icon");
const Bytes kIconC = Text("BM second icon");
const Bytes kRecordingA = Concat({IconFrame(kIconA), ChunkFrame(0x0A, 3, 0x33), ChunkFrame(0x0A, 2, 0x22),
                                  DescriptionFrame("first")});
const Bytes kRecordingC = Concat({ChunkFrame(0x0A, 1, 0x11), IconFrame(kIconC), DescriptionFrame("second")});
const Bytes kThumbnail = Concat({Repeat(0x33, 200), Repeat(0x22, 200), Repeat(0x11, 200)});
const std::string kIndex = "thumb_0000000A.jpg | first\r\n | second\r\n";

void ExpectEverythingDecoded(const Module1::DecoderState& state, const fs::path& out) {
    EXPECT_EQ(state.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp"}));
    EXPECT_EQ(state.thumbnails, (std::vector<std::string>{"thumb_0000000A.jpg"}));
    EXPECT_EQ(state.descriptions, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ReadFile(out / "icon_1.bmp"), kIconA);
    EXPECT_EQ(ReadFile(out / "icon_2.bmp"), kIconC);
    EXPECT_EQ(ReadFile(out / "thumb_0000000A.jpg"), kThumbnail);
    EXPECT_EQ(ReadFile(out / "thumb_description.txt"), Text(kIndex));
    EXPECT_EQ(state.highestChunk, 1);
}

struct BadRecordingCase {
    const char* name;
    // Makes the bad recording at `path` before the selection.
    std::function<void(const fs::path& path)> before;
    // Changes it after the selection, before the pass.
    std::function<void(const fs::path& path)> after;
    int error;  // the errno whose text the failure must carry
    bool needsNonRoot;
};

void PrintTo(const BadRecordingCase& c, std::ostream* os) { *os << c.name; }

class BadRecordingTest : public ::testing::TestWithParam<BadRecordingCase> {};

TEST_P(BadRecordingTest, IsRecordedAndThePassGoesOn) {
    const BadRecordingCase& c = GetParam();
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    // The ordinary user writes the output.
    if (c.needsNonRoot) fs::permissions(out, fs::perms::all);
    const fs::path a = dir.path() / "a.kss", bad = dir.path() / "b.kss", c3 = dir.path() / "c.kss";
    WriteFile(a, kRecordingA);
    WriteFile(c3, kRecordingC);
    c.before(bad);

    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, {c3.string(), bad.string(), a.string()});
    if (c.after) c.after(bad);
    AsOrdinaryUser(c.needsNonRoot, dir.path(), [&] { Module1::DecodeSelectedFiles(state); });

    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failureCount, 1u);
    EXPECT_EQ(state.failures[0].path, bad.string());
    EXPECT_EQ(state.failures[0].reason, Reason(c.error));
    EXPECT_EQ(state.status, c3.string());
    ExpectEverythingDecoded(state, out);
}

INSTANTIATE_TEST_SUITE_P(
    ThePass, BadRecordingTest,
    ::testing::Values(
        // Opens, then every read fails.
        BadRecordingCase{"FolderGivenAsRecording", [](const fs::path& p) { fs::create_directory(p); }, {}, EISDIR,
                         false},
        BadRecordingCase{"MemoryFileThatFailsToRead",
                         [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }, {}, EIO, false},
        // Can't be opened.
        BadRecordingCase{"RemovedAfterSelection", [](const fs::path& p) { WriteFile(p, kRecordingA); },
                         [](const fs::path& p) { fs::remove(p); }, ENOENT, false},
        BadRecordingCase{"MadeUnreadableAfterSelection", [](const fs::path& p) { WriteFile(p, kRecordingA); },
                         [](const fs::path& p) { fs::permissions(p, fs::perms::none); }, EACCES, true},
        BadRecordingCase{"PathThroughARegularFile",
                         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "a.kss" / "x.kss", p); }, {},
                         ENOTDIR, false}),
    [](const ::testing::TestParamInfo<BadRecordingCase>& info) { return std::string(info.param.name); });

// --- Output that can't be written ------------------------------------------------

struct BadOutputCase {
    const char* name;
    // Prepares the output folder `out` (inside `dir`); returns the folder
    // to give the decoder.
    std::function<fs::path(const fs::path& dir, const fs::path& out)> prepare;
    // Output files whose writes fail, each with its errno, in order.
    std::vector<std::pair<std::string, int>> failures;
    bool needsNonRoot;
    // When set, the pass runs with this limit on the size of files it
    // writes (RLIMIT_FSIZE): writes past it fail with EFBIG, for root as
    // well, as a full disk fails them part way. Every output name then holds
    // an earlier file, which a failed write must leave as it was.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Files the pass writes, for the cases that put earlier ones in their place.
const std::vector<std::string> kOutputNames{"icon_1.bmp", "icon_2.bmp", "thumb_0000000A.jpg", "thumb_0000000B.jpg",
                                            "thumb_description.txt"};

Bytes EarlierFile(const std::string& name) { return Text("earlier " + name); }

// Runs `f` with the size of written files limited to `limit` bytes.
void WithFileSizeLimit(rlim_t limit, const std::function<void()>& f) {
    if (limit == RLIM_INFINITY) return f();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, which would end the process.
    struct sigaction ignore{}, oldAction{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction);
    rlimit lower = old;
    lower.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    f();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldAction, nullptr);
}

// Two recordings, in one pass: the thumbnail is complete in the first.
// a.kss: icon, chunks 3 2 1 of 0000000A, description; c.kss: icon, a lone
// closing chunk of 0000000B, description.
const Bytes kWholeA = Concat({IconFrame(kIconA), ChunkFrame(0x0A, 3, 0x33), ChunkFrame(0x0A, 2, 0x22),
                              ChunkFrame(0x0A, 1, 0x11), DescriptionFrame("first")});
const Bytes kWholeC = Concat({IconFrame(kIconC), ChunkFrame(0x0B, 1, 0xBB), DescriptionFrame("second")});

void PrintTo(const BadOutputCase& c, std::ostream* os) { *os << c.name; }

class BadOutputTest : public ::testing::TestWithParam<BadOutputCase> {};

TEST_P(BadOutputTest, IsRecordedAndNothingElseIsLost) {
    const BadOutputCase& c = GetParam();
    TempDir dir;
    const fs::path a = dir.path() / "a.kss", b = dir.path() / "c.kss";
    WriteFile(a, kWholeA);
    WriteFile(b, kWholeC);
    fs::create_directory(dir.path() / "out");
    const fs::path out = c.prepare(dir.path(), dir.path() / "out");

    if (c.fileSizeLimit != RLIM_INFINITY)
        for (const std::string& name : kOutputNames) WriteFile(out / name, EarlierFile(name));

    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, {a.string(), b.string()});
    WithFileSizeLimit(c.fileSizeLimit, [&] {
        AsOrdinaryUser(c.needsNonRoot, dir.path(), [&] { Module1::DecodeSelectedFiles(state); });
    });

    // Every record is listed whatever happened to its file: descriptions
    // pair with thumbnails by position, and that must not shift.
    EXPECT_EQ(state.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp"}));
    EXPECT_EQ(state.thumbnails, (std::vector<std::string>{"thumb_0000000A.jpg", "thumb_0000000B.jpg"}));
    EXPECT_EQ(state.descriptions, (std::vector<std::string>{"first", "second"}));

    std::vector<std::pair<std::string, std::string>> failures, expected;
    for (const auto& f : state.failures) failures.emplace_back(f.path, f.reason);
    for (const auto& [name, error] : c.failures) expected.emplace_back((out / name).string(), Reason(error));
    EXPECT_EQ(failures, expected);
    EXPECT_EQ(state.failureCount, expected.size());

    const auto fails = [&](const std::string& name) {
        return std::find_if(c.failures.begin(), c.failures.end(),
                            [&](const auto& f) { return f.first == name; }) != c.failures.end();
    };
    // A thumbnail that could not be written keeps the mark, so the next
    // closing chunk writes its chunks again in front of its own.
    const Bytes secondThumbnail = fails("thumb_0000000A.jpg")
                                      ? Concat({Repeat(0x33, 200), Repeat(0x22, 200), Repeat(0xBB, 200)})
                                      : Repeat(0xBB, 200);
    EXPECT_EQ(state.highestChunk, fails("thumb_0000000B.jpg") ? 3 : 1);

    // Everything that could be written is there, whole.
    const std::vector<std::pair<std::string, Bytes>> outputs{
        {"icon_1.bmp", kIconA},
        {"icon_2.bmp", kIconC},
        {"thumb_0000000A.jpg", Concat({Repeat(0x33, 200), Repeat(0x22, 200), Repeat(0x11, 200)})},
        {"thumb_0000000B.jpg", secondThumbnail},
        {"thumb_description.txt", Text("thumb_0000000A.jpg | first\r\nthumb_0000000B.jpg | second\r\n")},
    };
    for (const auto& [name, bytes] : outputs) {
        if (!fails(name)) {
            EXPECT_EQ(ReadFile(out / name), bytes) << name;
        } else if (c.fileSizeLimit != RLIM_INFINITY) {
            EXPECT_EQ(ReadFile(out / name), EarlierFile(name)) << name << ": a failed write changed the earlier file";
        }
    }
    // A failed write leaves nothing of its own behind.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec))
        EXPECT_FALSE(Module1::FolderSink::IsTemporaryName(entry.path().filename().string()))
            << entry.path().filename() << " left behind";
}

std::vector<std::pair<std::string, int>> EveryWriteFails(int error) {
    return {{"icon_1.bmp", error},         {"thumb_0000000A.jpg", error}, {"thumb_description.txt", error},
            {"icon_2.bmp", error},         {"thumb_0000000B.jpg", error}, {"thumb_description.txt", error}};
}

INSTANTIATE_TEST_SUITE_P(
    ThePass, BadOutputTest,
    ::testing::Values(
        BadOutputCase{"OutputFileIsAFolder",
                      [](const fs::path&, const fs::path& out) {
                          fs::create_directory(out / "icon_1.bmp");
                          return out;
                      },
                      {{"icon_1.bmp", EISDIR}},
                      false},
        // A file size limit fails writes part way, as a full disk does.
        BadOutputCase{"WritesPastALimitFailForTheThumbnails",
                      [](const fs::path&, const fs::path& out) { return out; },
                      {{"thumb_0000000A.jpg", EFBIG}, {"thumb_0000000B.jpg", EFBIG}},
                      false,
                      500},
        BadOutputCase{"WritesPastALimitFailForTheThumbnailsAndTheIndex",
                      [](const fs::path&, const fs::path& out) { return out; },
                      {{"thumb_0000000A.jpg", EFBIG},
                       {"thumb_description.txt", EFBIG},
                       {"thumb_0000000B.jpg", EFBIG},
                       {"thumb_description.txt", EFBIG}},
                      false,
                      20},
        BadOutputCase{"OutputFolderInsideARegularFile",
                      [](const fs::path& dir, const fs::path&) {
                          WriteFile(dir / "plain", Text("not a folder"));
                          return dir / "plain" / "out";
                      },
                      EveryWriteFails(ENOTDIR),
                      false},
        BadOutputCase{"OutputFolderMissing", [](const fs::path& dir, const fs::path&) { return dir / "gone"; },
                      EveryWriteFails(ENOENT), false},
        BadOutputCase{"ReadOnlyOutputFolder",
                      [](const fs::path&, const fs::path& out) {
                          fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
                          return out;
                      },
                      EveryWriteFails(EACCES),
                      true}),
    [](const ::testing::TestParamInfo<BadOutputCase>& info) { return std::string(info.param.name); });

}  // namespace
