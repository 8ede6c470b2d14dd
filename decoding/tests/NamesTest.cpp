// Names as bytes: how a name is shown to people, and one writer per output
// folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FolderLock.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

struct ShownCase {
    const char* what;
    std::string bytes;
    std::string shown;
};

TEST(ShownNameTest, BytesOutsideUtf8AndControlCharactersAreWrittenOutVisibly) {
    const ShownCase cases[] = {
        {"plain", "/tmp/live/pass.kss", "/tmp/live/pass.kss"},
        {"UTF-8 stays", "/tmp/caf\xC3\xA9.kss", "/tmp/caf\xC3\xA9.kss"},
        {"Latin-1 byte", "/tmp/live\xE9/x.kss", "/tmp/live\\xE9/x.kss"},
        {"0xFF", "a\xFF" "b", "a\\xFFb"},
        {"newline", "sta\ntion.kss", "sta\\ntion.kss"},
        {"tab", "sta\ttion.kss", "sta\\ttion.kss"},
        {"carriage return and other control bytes", "a\rb\x01" "c\x7F", "a\\rb\\x01c\\x7F"},
        {"a truncated sequence", "x\xC3", "x\\xC3"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"four-byte character", "\xF0\x9F\x93\xA1", "\xF0\x9F\x93\xA1"},
        {"all of them", "sta\xE9\n\t\xFF.kss", "sta\\xE9\\n\\t\\xFF.kss"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Module1::ShownName(c.bytes), c.shown);
    }
}

using FolderLockTest = testsupport::DecoderTest;

TEST_F(FolderLockTest, OneHolderPerFolderUntilItLetsGoOrDies) {
    const auto folder = state.outputDir;
    Module1::FolderLock first, second;
    ASSERT_EQ(first.Take(folder), 0);
    EXPECT_EQ(first.Take(folder), 0) << "taking a folder held already";
    EXPECT_EQ(second.Take(folder), EWOULDBLOCK);
    EXPECT_FALSE(second.Holds(folder));
    EXPECT_EQ(second.Take(dir_), 0) << "another folder is free";

    // Moving to another folder lets go of the first.
    EXPECT_EQ(first.Take(dir_ / "missing"), ENOENT);
    EXPECT_EQ(second.Take(folder), 0);
    second.Release();

    // A process that holds it and dies, however, leaves it free: a child
    // takes it, says so through a pipe, and is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Module1::FolderLock held;
        const char said = held.Take(folder) == 0 ? 'y' : 'n';
        [[maybe_unused]] const auto n = ::write(ready[1], &said, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(said, 'y');
    EXPECT_EQ(first.Take(folder), EWOULDBLOCK) << "held by the child";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(first.Take(folder), 0) << "left locked by a killed process";
    // Nothing was added to the folder.
    EXPECT_TRUE(OutputNames().empty());
}

}  // namespace
