// A recording whose reads fail part way, as on a dying disk or a pulled USB
// stick: the first bytes arrive, then read() reports an error.
//
// No file system here fails like that on demand, so this test binary brings
// its own fread (the decoder, linked in statically, calls it instead of the C
// library's). It passes every call through, except on the one recording the
// test marks: there it hands out the first `failAfter` bytes and then turns
// the descriptor into a folder's (dup2), so the C library's own read fails
// with EISDIR and sets the stream's error flag exactly as for a real fault.
// Kept in its own executable so no other test runs with the interposed fread.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "KissBuilders.h"
#include "Module1.h"

namespace {

struct Injection {
    bool armed = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::size_t failAfter = 0;
    int folderFd = -1;
};
Injection g_injection;

}  // namespace

extern "C" std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    using Fread = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    static const Fread real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    Injection& in = g_injection;
    struct stat st {};
    if (!in.armed || size == 0 || fstat(fileno(file), &st) != 0 || st.st_dev != in.device ||
        st.st_ino != in.inode) {
        return real(buffer, size, count, file);
    }
    in.armed = false;
    const std::size_t wanted = size * count;
    std::size_t got = real(buffer, 1, std::min(wanted, in.failAfter), file);
    if (got < wanted) {
        dup2(in.folderFd, fileno(file));
        got += real(static_cast<char*>(buffer) + got, 1, wanted - got, file);
    }
    return got / size;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kss-read-error-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using testsupport::DescriptionFrame;
using testsupport::ReadFile;
using testsupport::WriteFile;

Bytes IconFrame(std::uint8_t fill, std::size_t length) { return testsupport::IconFrame(Bytes(length, fill)); }

// a.kss: icon 1 (100 bytes of 0x11), icon 2 (100 bytes of 0x22), a
// description. b.kss, decoded after it in the same pass: one description.
const Bytes kIcon1 = IconFrame(0x11, 100);
const Bytes kIcon2 = IconFrame(0x22, 100);
const Bytes kRecording = [] {
    Bytes r = kIcon1;
    r.insert(r.end(), kIcon2.begin(), kIcon2.end());
    const Bytes d = DescriptionFrame("first");
    r.insert(r.end(), d.begin(), d.end());
    return r;
}();

struct CutCase {
    const char* name;
    std::size_t failAfter;  // bytes of a.kss read before the failure
    std::vector<std::string> icons;
    Bytes icon2;  // what icon_2.bmp holds, if listed
    std::vector<std::string> descriptions;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

Bytes Icon2Cut(std::size_t dataBytes) {
    Bytes b(dataBytes, 0x22);
    b.resize(100, 0x00);  // the rest of the icon's length is written as zeros
    return b;
}

class ReadErrorTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(ReadErrorTest, WhatWasReadIsDecodedAndTheFailureKeepsTheReadsReason) {
    const CutCase& c = GetParam();
    TempDir dir;
    const fs::path a = dir.path() / "a.kss", b = dir.path() / "b.kss", out = dir.path() / "out";
    fs::create_directory(out);
    WriteFile(a, kRecording);
    WriteFile(b, DescriptionFrame("second"));

    struct stat st {};
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    const int folderFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    g_injection = {true, st.st_dev, st.st_ino, c.failAfter, folderFd};

    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, {b.string(), a.string()});
    Module1::DecodeSelectedFiles(state);
    const bool injected = !g_injection.armed;
    g_injection.armed = false;
    close(folderFd);
    ASSERT_TRUE(injected) << "the decoder did not read the recording through fread";

    // The failure names the recording and the read's own reason, even when
    // output files were written between the read and the report.
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, a.string());
    EXPECT_EQ(state.failures[0].reason, "Is a directory");

    // The file ends where the read failed: a frame cut there is decoded with
    // what arrived; the next recording of the pass is decoded as usual.
    EXPECT_EQ(state.icons, c.icons);
    std::vector<std::string> descriptions = c.descriptions;
    descriptions.push_back("second");
    EXPECT_EQ(state.descriptions, descriptions);
    if (!c.icons.empty()) {
        EXPECT_EQ(ReadFile(out / "icon_1.bmp"), Bytes(100, 0x11));
    }
    if (c.icons.size() > 1) {
        EXPECT_EQ(ReadFile(out / "icon_2.bmp"), c.icon2);
    }
    std::string index;
    for (const std::string& d : descriptions) index += " | " + d + "\r\n";
    const Bytes indexBytes = ReadFile(out / "thumb_description.txt");
    EXPECT_EQ(std::string(indexBytes.begin(), indexBytes.end()), index);
}

const std::size_t kIcon1End = kIcon1.size();
const std::size_t kIcon2DataStart = kIcon1End + 9;  // FEND, command, 7 payload bytes

INSTANTIATE_TEST_SUITE_P(
    ReadFailsPartWay, ReadErrorTest,
    ::testing::Values(
        CutCase{"BeforeAnyByte", 0, {}, {}, {}},
        CutCase{"AfterTheFirstFrame", kIcon1End, {"icon_1.bmp"}, {}, {}},
        CutCase{"InsideTheSecondIcon", kIcon2DataStart + 40, {"icon_1.bmp", "icon_2.bmp"}, Icon2Cut(40), {}},
        CutCase{"BeforeTheLastClosingFend", kRecording.size() - 1, {"icon_1.bmp", "icon_2.bmp"}, Icon2Cut(100),
                {"first"}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace
