// The open command's pass on its own thread: the same result as the pass run
// directly, progress that adds up, a stop that keeps what was decoded, and
// lending the state to the window's thread only between blocks.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DecodePass.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until the pass has finished (or `ms` have passed).
bool WaitFinished(DecodePass& pass, int ms = 60000) {
    if (!pass.isRunning()) return true;
    QEventLoop loop;
    QObject::connect(&pass, &DecodePass::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !pass.isRunning();
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// About 1.3 MB of icons, thumbnails and descriptions; `seed` varies the bytes.
Bytes MixedRecording(std::uint8_t seed) {
    Bytes out;
    for (int i = 0; i < 300; ++i) {
        for (int k = 0; k < 4; ++k) Append(out, IconFrame(Filled(900 + k, static_cast<std::uint8_t>(seed + i + k))));
        const auto id = static_cast<std::uint32_t>(seed) << 24 | static_cast<std::uint32_t>(i);
        for (std::uint16_t n = 3; n >= 1; --n) Append(out, ChunkFrame(id, n, Filled(200, static_cast<std::uint8_t>(n + i))));
        Append(out, DescriptionFrame("picture " + std::to_string(seed) + "/" + std::to_string(i)));
    }
    return out;
}

using DecodePassTest = DecoderTest;

}  // namespace

TEST_F(DecodePassTest, GivesWhatThePassGivesOnThisThread) {
    // Three files of several 1 MiB blocks each, chosen out of order.
    std::vector<std::string> paths;
    for (std::uint8_t seed : {3, 1, 2}) paths.push_back(Recording("r" + std::to_string(seed) + ".kss", MixedRecording(seed)));
    paths.push_back((dir_ / "missing.kss").string());

    Module1::DecoderState direct;
    direct.outputDir = dir_ / "direct";
    std::filesystem::create_directories(direct.outputDir);
    Module1::SetSelectedFiles(direct, paths);
    Module1::DecodeSelectedFiles(direct);

    DecodePass pass(state);
    std::vector<PassProgress> reports;
    QObject::connect(&pass, &DecodePass::progressed, [&](const PassProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(pass.start(paths));
    EXPECT_TRUE(pass.isRunning());
    ASSERT_TRUE(WaitFinished(pass));

    EXPECT_EQ(state.selectedFiles, direct.selectedFiles);
    EXPECT_EQ(state.icons, direct.icons);
    EXPECT_EQ(state.thumbnails, direct.thumbnails);
    EXPECT_EQ(state.descriptions, direct.descriptions);
    EXPECT_EQ(state.iconCounter, direct.iconCounter);
    EXPECT_EQ(state.status, direct.status);
    ASSERT_EQ(state.failures.size(), 1u);
    EXPECT_EQ(state.failures[0].path, direct.failures[0].path);
    EXPECT_EQ(state.stopRequest, nullptr);
    EXPECT_FALSE(state.progress);
    EXPECT_EQ(state.icons.size(), 3600u);
    const std::vector<std::string> names = OutputNames();
    ASSERT_EQ(names.size(), 3600u + 900u + 1u);
    for (const std::string& name : names) EXPECT_EQ(Output(name), ReadFile(direct.outputDir / name)) << name;

    // Reports: first one before anything is read, then growing, all against
    // the selection's total, naming the file being read.
    std::uint64_t total = 0;
    for (const auto& path : paths)
        if (std::filesystem::exists(path)) total += std::filesystem::file_size(path);
    ASSERT_GE(reports.size(), 3u);  // the start and at least one per file read
    EXPECT_EQ(reports.front().done, 0u);
    EXPECT_EQ(reports.front().file, 0u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].total, total);
        EXPECT_EQ(reports[i].files, 4u);
        EXPECT_LE(reports[i].done, total);
        EXPECT_EQ(reports[i].path.toStdString(), state.selectedFiles[reports[i].file]);
        if (i > 0) {
            EXPECT_GE(reports[i].done, reports[i - 1].done);
        }
    }
    EXPECT_EQ(pass.progress().done, reports.back().done);
}

TEST_F(DecodePassTest, StopKeepsWhatWasDecodedAndTheNextPassRunsWhole) {
    // 8 MiB of descriptions with their thumbnails; the pass is stopped
    // after its first block.
    Bytes bytes;
    std::size_t frames = 0;
    while (bytes.size() < 8u << 20) {
        const auto id = static_cast<std::uint32_t>(frames);
        Append(bytes, ChunkFrame(id, 1, Filled(200, static_cast<std::uint8_t>(frames))));
        Append(bytes, DescriptionFrame(std::string(700, static_cast<char>('a' + frames % 26))));
        ++frames;
    }
    const std::string big = Recording("big.kss", bytes);
    const std::string small = Recording("small.kss", MixedRecording(9));

    DecodePass pass(state);
    ASSERT_TRUE(pass.start({big, small}));
    // Borrowing waits for the end of the first block; the stop then takes
    // effect before the next frame.
    ASSERT_TRUE(pass.borrow(10s));
    EXPECT_GT(state.descriptions.size(), 0u);
    pass.stop();
    ASSERT_TRUE(WaitFinished(pass));

    EXPECT_GT(state.descriptions.size(), 0u);
    EXPECT_LT(state.descriptions.size(), frames / 4);
    EXPECT_EQ(state.thumbnails.size(), state.descriptions.size());
    EXPECT_EQ(state.selectedFiles.size(), 2u);
    EXPECT_EQ(state.status, big);  // the second file was never begun
    EXPECT_EQ(state.stopRequest, nullptr);

    // The index on disk is the one for what was decoded.
    const Bytes written = Output("thumb_description.txt");
    Module1::DecoderState copy;
    copy.outputDir = dir_ / "again";
    std::filesystem::create_directories(copy.outputDir);
    copy.thumbnails = state.thumbnails;
    copy.descriptions = state.descriptions;
    ASSERT_TRUE(Module1::WriteDescriptionIndex(copy));
    EXPECT_EQ(written, ReadFile(copy.outputDir / "thumb_description.txt"));

    // A stop is for one pass only.
    const std::size_t before = state.icons.size();
    ASSERT_TRUE(pass.start({small}));
    ASSERT_TRUE(WaitFinished(pass));
    EXPECT_EQ(state.icons.size(), before + 1200u);
}

TEST_F(DecodePassTest, BorrowedStateHoldsStillUntilTheEventLoopRuns) {
    std::vector<std::string> paths;
    for (std::uint8_t seed = 1; seed <= 4; ++seed)
        paths.push_back(Recording("r" + std::to_string(seed) + ".kss", MixedRecording(seed)));

    DecodePass pass(state);
    int borrowed = 0;
    std::size_t lastSeen = 0;
    QObject::connect(&pass, &DecodePass::progressed, [&](const PassProgress&) {
        ASSERT_TRUE(pass.borrow(10s));
        ++borrowed;
        // Between two blocks: every icon frame read so far is listed, with
        // its number, and nothing moves while this thread holds the state.
        const std::size_t icons = state.icons.size();
        EXPECT_EQ(icons, static_cast<std::size_t>(state.iconCounter));
        EXPECT_GE(icons, lastSeen);
        lastSeen = icons;
        if (icons > 0) {
            EXPECT_EQ(state.icons.back(), "icon_" + std::to_string(icons) + ".bmp");
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(state.icons.size(), icons);
        EXPECT_TRUE(pass.borrow(0ms));  // held already: no new wait
    });
    ASSERT_TRUE(pass.start(paths));
    ASSERT_TRUE(WaitFinished(pass));
    EXPECT_GE(borrowed, 2);
    EXPECT_EQ(state.icons.size(), 4800u);
    EXPECT_TRUE(pass.borrow(0ms));  // no pass: the state is the caller's
}

TEST_F(DecodePassTest, ReadThatBlocksMakesBorrowFailInsteadOfFreezing) {
    // A named pipe with no writer: opening it blocks the pass thread.
    const std::string pipe = (dir_ / "pipe.kss").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string other = Recording("other.kss", MixedRecording(1));

    DecodePass pass(state);
    ASSERT_TRUE(pass.start({pipe}));
    EXPECT_FALSE(pass.start({other}));  // one pass at a time
    EXPECT_EQ(state.selectedFiles, std::vector<std::string>{pipe});

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(pass.borrow(100ms));
    EXPECT_GE(clock.elapsed(), 90);
    clock.restart();
    EXPECT_FALSE(pass.borrow(100ms));  // no second wait until the pass moves
    EXPECT_LT(clock.elapsed(), 50);

    // A writer comes (another program, say) and goes; the pass goes on, and
    // the request that stood is granted at the end of its first block.
    bool lent = false;
    std::size_t iconsWhenLent = 0;
    QObject::connect(&pass, &DecodePass::stateLent, [&] {
        lent = true;
        EXPECT_TRUE(pass.borrow(0ms));
        iconsWhenLent = state.icons.size();
    });
    std::thread writer([pipe] {
        std::FILE* file = std::fopen(pipe.c_str(), "wb");
        if (!file) return;
        const Bytes frames = MixedRecording(5);
        std::fwrite(frames.data(), 1, frames.size(), file);
        std::fclose(file);
    });
    const bool finished = WaitFinished(pass);
    writer.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(lent);
    EXPECT_GT(iconsWhenLent, 0u);
    EXPECT_LT(iconsWhenLent, 1200u);
    EXPECT_EQ(state.icons.size(), 1200u);
}

TEST_F(DecodePassTest, DestroyedWhileRunningStopsAndLeavesTheStateUsable) {
    std::vector<std::string> paths;
    for (std::uint8_t seed = 1; seed <= 4; ++seed)
        paths.push_back(Recording("r" + std::to_string(seed) + ".kss", MixedRecording(seed)));
    {
        DecodePass pass(state);
        ASSERT_TRUE(pass.start(paths));
    }
    EXPECT_LT(state.icons.size(), 4800u);
    EXPECT_EQ(state.stopRequest, nullptr);
    EXPECT_FALSE(state.progress);
    EXPECT_TRUE(HasOutput("thumb_description.txt") || state.descriptions.empty());
}
