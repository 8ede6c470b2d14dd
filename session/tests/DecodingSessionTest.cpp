// The run's one owner: what its worker decodes is what the pass decodes on
// this thread, the reports tell all of it in order, commands carry the state
// over, and a stop ends a pass at once even while a read never returns.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DecodingSession.h"
#include "FilePaths.h"
#include "FolderLock.h"
#include "LiveSupport.h"
#include "Merge.h"
#include "SessionSupport.h"
#include "TestSupport.h"
#include "TcpLink.h"
#include "TncStandIn.h"

using namespace testsupport;

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// About 1.3 MB of icons, thumbnails (some incomplete) and descriptions.
Bytes MixedRecording(std::uint8_t seed) {
    Bytes out;
    Append(out, TimeFrame(1'700'000'000'000 + seed));
    for (int i = 0; i < 300; ++i) {
        for (int k = 0; k < 4; ++k) Append(out, IconFrame(Filled(900 + k, static_cast<std::uint8_t>(seed + i + k))));
        const auto id = static_cast<std::uint32_t>(seed) << 24 | static_cast<std::uint32_t>(i);
        for (std::uint16_t n = 4; n >= 1; --n)
            if (n != 3 || i % 7 != 0) Append(out, ChunkFrame(id, n, Filled(200, static_cast<std::uint8_t>(n + i))));
        Append(out, DescriptionFrame("picture " + std::to_string(seed) + "/" + std::to_string(i)));
    }
    return out;
}

using sessiontest::Heard;

bool WaitFinished(Heard& heard, int count, int ms = 60000) {
    return standin::WaitFor([&] { return heard.finished >= count; }, ms);
}

using DecodingSessionTest = DecoderTest;

}  // namespace

// Whether `action`, run on this thread, returns within `ms`: a watcher
// waits on a condition for it, so nothing reads a clock against a bound.
bool ReturnsWithin(const std::function<void()>& action, int ms) {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool quick = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        quick = returned.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
    });
    action();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    watch.join();
    return quick;
}

TEST_F(DecodingSessionTest, ReportsWhatThePassDecodesOnThisThread) {
    std::vector<std::string> paths;
    for (std::uint8_t seed : {3, 1, 2}) paths.push_back(Recording("r" + std::to_string(seed) + ".kss", MixedRecording(seed)));
    paths.push_back((dir_ / "missing.kss").string());

    Module1::DecoderState direct;
    direct.outputDir = dir_ / "direct";
    std::filesystem::create_directories(direct.outputDir);
    Module1::SetSelectedFiles(direct, paths);
    Module1::DecodeSelectedFiles(direct);

    Heard heard;
    DecodingSession session(state.outputDir);
    heard.Listen(session);
    session.decodeFiles(paths);
    EXPECT_TRUE(session.busy());
    ASSERT_TRUE(WaitFinished(heard, 1));
    EXPECT_FALSE(session.busy());

    livetest::ExpectSameOutput(direct.outputDir, state.outputDir);
    EXPECT_EQ(heard.Names(PictureReport::Kind::Icon), std::vector<std::string>(direct.icons.begin(), direct.icons.end()));
    EXPECT_EQ(heard.Names(PictureReport::Kind::Thumbnail),
              std::vector<std::string>(direct.thumbnails.begin(), direct.thumbnails.end()));
    ASSERT_EQ(heard.descriptions.size(), direct.descriptions.size());
    for (std::size_t i = 0; i < direct.descriptions.size(); ++i)
        EXPECT_EQ(heard.descriptions[i].toStdString(), direct.descriptions[i]);
    // Facts of every picture, as the state keeps them.
    std::size_t icon = 0, thumbnail = 0;
    for (const auto& p : heard.pictures) {
        EXPECT_TRUE(p.written);
        EXPECT_EQ(p.path.toStdString(), (state.outputDir / p.name.toStdString()).string());
        if (p.kind == PictureReport::Kind::Icon) {
            EXPECT_EQ(p.index, icon);
            EXPECT_EQ(p.time, direct.iconTimes[icon++]);
        } else {
            EXPECT_EQ(p.index, thumbnail);
            EXPECT_EQ(p.time, direct.thumbnailTimes[thumbnail]);
            EXPECT_EQ(p.missing, Module1::MissingChunks(direct, thumbnail++));
        }
    }
    ASSERT_EQ(heard.failures.size(), 1u);
    EXPECT_EQ(heard.failures[0].path.toStdString(), direct.failures[0].path);
    // Progress adds up and ends with a report that says so.
    ASSERT_GE(heard.passes.size(), 2u);
    EXPECT_TRUE(heard.passes.front().running);
    const PassReport& last = heard.passes.back();
    EXPECT_FALSE(last.running);
    EXPECT_FALSE(last.stopped);
    EXPECT_EQ(last.files, 4u);
    EXPECT_EQ(last.done, last.total);
    for (std::size_t i = 1; i < heard.passes.size(); ++i) EXPECT_GE(heard.passes[i].done, heard.passes[i - 1].done);
    EXPECT_EQ(heard.statuses.back().toStdString(), direct.status);
    EXPECT_GT(heard.indexWrites, 0);
    // Batched: far fewer reports than pictures.
    EXPECT_LT(heard.reports, static_cast<int>(heard.pictures.size()) / 10);
}

TEST_F(DecodingSessionTest, CommandsRunInOrderAndCarryTheStateOver) {
    const std::string a = Recording("a.kss", Concat({IconFrame(Text("A")), ChunkFrame(7, 2, Filled(200, 1))}));
    const std::string b = Recording("b.kss", Concat({IconFrame(Text("B")), ChunkFrame(7, 1, Filled(200, 2)),
                                                     DescriptionFrame("seven")}));
    Heard heard;
    DecodingSession session(state.outputDir);
    heard.Listen(session);
    session.decodeFiles({a});
    session.decodeFiles({b});
    session.writeIndex();
    ASSERT_TRUE(WaitFinished(heard, 2));
    ASSERT_TRUE(standin::WaitFor([&] { return HasOutput("thumb_description.txt"); }, 5000));
    EXPECT_EQ(heard.Names(PictureReport::Kind::Icon), (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp"}));
    EXPECT_EQ(heard.Names(PictureReport::Kind::Thumbnail), (std::vector<std::string>{"thumb_00000007.jpg"}));
    // The chunk from the first command is the start of the thumbnail.
    EXPECT_EQ(Output("thumb_00000007.jpg"), Concat({Filled(200, 1), Filled(200, 2)}));
    EXPECT_EQ(Output("thumb_description.txt"), Text("thumb_00000007.jpg | seven\r\n"));
}

// A named pipe nobody writes: open() and read() would wait for ever. The
// pass ends at once when stopped, keeps what the earlier files gave and
// writes the index for it.
TEST_F(DecodingSessionTest, StopEndsAPassStuckOnAPipeWithNoWriter) {
    const std::string first = Recording("a.kss", DescriptionFrame("before the pipe"));
    const std::string fifo = (dir_ / "b-pipe.kss").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string later = Recording("c.kss", DescriptionFrame("never read"));

    Heard heard;
    auto session = std::make_unique<DecodingSession>(state.outputDir);
    heard.Listen(*session);
    session->decodeFiles({later, fifo, first});
    session->decodeFiles({later});  // waits behind: dropped by the stop
    ASSERT_TRUE(standin::WaitFor(
        [&] { return !heard.passes.empty() && heard.passes.back().path.toStdString() == fifo; }, 10000));
    // The pass says what it waits on, and goes on waiting.
    ASSERT_TRUE(standin::WaitFor([&] { return !heard.waiting.empty(); }, 10000));
    EXPECT_EQ(heard.waiting, std::vector<QString>{QString::fromStdString(fifo)});
    EXPECT_EQ(heard.finished, 0);

    session->stop();
    ASSERT_TRUE(WaitFinished(heard, 1, 100));
    EXPECT_TRUE(heard.passes.back().stopped);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(Output("thumb_description.txt"), Text(" | before the pipe\r\n"));

    // Ending the session while a pass waits on the pipe ends it as quickly.
    session->decodeFiles({fifo});
    ASSERT_TRUE(standin::WaitFor([&] { return heard.passes.back().running; }, 5000));
    EXPECT_TRUE(ReturnsWithin([&] { session.reset(); }, 100));
    EXPECT_EQ(heard.descriptions.size(), 1u);
}

// Names are bytes: whatever a name holds reaches the system unchanged
// through the one conversion, whatever the locale, and is shown on one line.
TEST(FilePathsTest, EveryByteSurvivesTheRoundTripAndIsShownVisibly) {
    const struct {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"/tmp/live\xE9", "/tmp/live\\xE9"},
        {"pass\xFF.kss", "pass\\xFF.kss"},
        {"two\nlines.kss", "two\\nlines.kss"},
        {"a\ttab.kss", "a\\ttab.kss"},
        {"caf\xC3\xA9 \xF0\x9F\x93\xA1.kss", "caf\xC3\xA9 \xF0\x9F\x93\xA1.kss"},
        {"\xED\xB3\xA9\xE9", "\\xED\\xB3\\xA9\\xE9"},  // an encoded U+DCE9 is not UTF-8: its bytes stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(PathBytes(PathText(c.bytes)), c.bytes);
        EXPECT_EQ(PathShown(PathText(c.bytes)).toStdString(), c.shown);
        EXPECT_EQ(PathShown(c.bytes).toStdString(), c.shown);
    }
    // Text that came from elsewhere (a dialog) is UTF-8 on the way down.
    EXPECT_EQ(PathBytes(QStringLiteral("caf\u00E9")), "caf\xC3\xA9");
}

// One writer per output folder: a session that finds its folder taken by
// another writes nothing there and says so; the pass and the link end as
// they always do.
TEST_F(DecodingSessionTest, AFolderAnotherProgramWritesIsLeftAlone) {
    const std::string recording = Recording("a.kss", Concat({IconFrame({1, 2}), DescriptionFrame("one")}));
    Module1::FolderLock other;
    ASSERT_EQ(other.Take(state.outputDir), 0);

    Heard heard;
    DecodingSession session(state.outputDir);
    heard.Listen(session);
    bool linkEnded = false;
    QObject::connect(&session, &DecodingSession::linkEnded, [&] { linkEnded = true; });
    session.decodeFiles({recording});
    ASSERT_TRUE(WaitFinished(heard, 1, 10000));
    session.attachLink(std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), 9));
    ASSERT_TRUE(standin::WaitFor([&] { return linkEnded; }, 10000));
    EXPECT_TRUE(OutputNames().empty()) << "written into a folder another program writes";
    EXPECT_TRUE(heard.pictures.empty());
    ASSERT_EQ(heard.failures.size(), 2u);
    for (const FailureReport& f : heard.failures) {
        EXPECT_EQ(f.path.toStdString(), state.outputDir.string());
        EXPECT_EQ(f.reason.toStdString(), Module1::kFolderInUse);
    }

    // Once the other one lets go, the next pass writes.
    other.Release();
    session.decodeFiles({recording});
    ASSERT_TRUE(WaitFinished(heard, 2, 10000));
    EXPECT_EQ(Output("icon_1.bmp"), (Bytes{1, 2}));
    EXPECT_EQ(heard.failures.size(), 2u);
}

// A merge is a command of the session: run on its worker, it takes the
// recordings in the open command's order (the case-folded one: "ß" is
// "ss", before "strasse"; "STRASSE" and "straße" fold alike and keep their
// given order), so the icons are numbered as opening the same files would
// number them, and reports its end with the result.
TEST_F(DecodingSessionTest, MergeTakesTheRecordingsInTheOpenCommandsOrder) {
    // Each recording carries one icon of its own bytes.
    const std::vector<std::string> names = {"sz.kss", "STRASSE.kss", "\xC3\x9F.kss", "stra\xC3\x9F" "e.kss"};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < names.size(); ++i)
        paths.push_back(Recording(names[i], IconFrame(Filled(40, static_cast<std::uint8_t>(16 * (i + 1))))));
    const std::filesystem::path merged = dir_ / "merged";
    std::filesystem::create_directories(merged);

    Heard heard;
    DecodingSession session(state.outputDir);
    heard.Listen(session);
    const std::uint64_t id = session.mergeRecordings(paths, merged);
    ASSERT_TRUE(standin::WaitFor([&] { return !heard.merges.empty() && !heard.merges.back().running; }, 20000));
    const MergeProgress& end = heard.merges.back();
    EXPECT_EQ(end.id, id);
    EXPECT_FALSE(end.stopped);
    ASSERT_TRUE(end.result);
    // ß.kss, then STRASSE.kss and straße.kss as given, then sz.kss.
    const std::vector<std::string> order = {paths[2], paths[1], paths[3], paths[0]};
    EXPECT_EQ(end.result->recordings, order);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t given = static_cast<std::size_t>(std::find(paths.begin(), paths.end(), order[k]) - paths.begin());
        EXPECT_EQ(ReadFile(merged / ("icon_" + std::to_string(k + 1) + ".bmp")),
                  Filled(40, static_cast<std::uint8_t>(16 * (given + 1))))
            << "icon " << k + 1;
    }
    // Nothing of the merge reaches the run's own lists.
    EXPECT_TRUE(heard.pictures.empty());
}

// A merge that reads a named pipe nobody writes ends as soon as it is
// stopped, by its number or by ending the session, and writes nothing.
TEST_F(DecodingSessionTest, StopEndsAMergeStuckOnAPipeWithNoWriter) {
    const std::string first = Recording("a.kss", IconFrame(Filled(40, 1)));
    const std::string fifo = (dir_ / "b-pipe.kss").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path merged = dir_ / "merged";
    std::filesystem::create_directories(merged);

    Heard heard;
    auto session = std::make_unique<DecodingSession>(state.outputDir);
    heard.Listen(*session);
    const std::uint64_t id = session->mergeRecordings({fifo, first}, merged);
    // Running, and past the first recording: inside the pipe's read.
    ASSERT_TRUE(standin::WaitFor(
        [&] { return !heard.merges.empty() && heard.merges.back().done >= std::filesystem::file_size(first); }, 10000));
    EXPECT_TRUE(heard.merges.back().running);

    session->stopMerge(id);
    ASSERT_TRUE(standin::WaitFor([&] { return !heard.merges.back().running; }, 100));
    EXPECT_TRUE(heard.merges.back().stopped);
    EXPECT_TRUE(std::filesystem::is_empty(merged));

    // Ending the session while a merge waits on the pipe ends it too.
    session->mergeRecordings({fifo}, merged);
    ASSERT_TRUE(standin::WaitFor([&] { return heard.merges.back().running; }, 5000));
    EXPECT_TRUE(ReturnsWithin([&] { session.reset(); }, 100));
    EXPECT_TRUE(std::filesystem::is_empty(merged));
}
