// A program killed while it holds its output folder leaves it free: the
// lock goes with the process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "FolderLock.h"
#include "TestSupport.h"

namespace {

using FolderLockKillTest = testsupport::DecoderTest;

TEST_F(FolderLockKillTest, AKilledHolderLeavesTheFolderFree) {
    const auto folder = state.outputDir;
    Module1::FolderLock first;

    // A child takes it, says so through a pipe, and is killed.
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
