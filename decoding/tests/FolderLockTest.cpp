// One writer per output folder: a second holder is refused until the first
// lets go.
#include <gtest/gtest.h>

#include <cerrno>

#include "FolderLock.h"
#include "TestSupport.h"

namespace {

using FolderLockTest = testsupport::DecoderTest;

TEST_F(FolderLockTest, OneHolderPerFolderUntilItLetsGo) {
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
    // Nothing was added to the folder.
    EXPECT_TRUE(OutputNames().empty());
}

}  // namespace
