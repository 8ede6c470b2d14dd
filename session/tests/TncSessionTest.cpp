// The live session against the TNC stand-in: what a live session decodes is
// what its recordings decode to later; state carries over; retries, holding,
// the index's pace, failures and hostile network input.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "LiveSupport.h"
#include "TestSupport.h"
#include "TncSession.h"
#include "TncStandIn.h"

using testsupport::Bytes;
using namespace livetest;
using namespace standin;

namespace {

// Fixture for the session tests. Each test queues plans on `tnc` first, since it hands each
// accepted connection the next queued plan and closes at once any connection that finds none left.
class TncSessionTest : public testsupport::DecoderTest {
protected:
    // Runs one session to its end against the plans, without retrying.
    void RunSession(TncSession& session, int timeoutMs = 20000) {
        // Port 0 asks for any free port. The ASSERT returns from this helper only, so a caller
        // that needs to stop on failure must check for it itself.
        ASSERT_TRUE(tnc.Listen());
        bool ended = false;
        QObject::connect(&session, &TncSession::ended, [&] { ended = true; });
        session.start(QStringLiteral("127.0.0.1"), tnc.Port());
        // WaitFor runs the event loop in 5 ms slices, so the session's socket and timers keep
        // working while this waits.
        ASSERT_TRUE(WaitFor([&] { return ended; }, timeoutMs)) << "the session did not end";
    }

    // The destructor resets every socket it served, so no connection outlives the test.
    TncStandIn tnc;
};

// --- Replay: the recording decodes to exactly what the session decoded ------

struct PieceCase {
    const char* name;
    // Sizes taken in turn and cycled; the last piece is cut to what is left of the stream.
    std::vector<int> pieces;
    // Pause after every piece has been fully written out.
    int gapMs;
    // When set, the piece that would cross this count is shortened so the pause starts exactly
    // here, and it happens once, lasting stallMs.
    qint64 stallAt;  // -1: no stall
    bool cutMidFrame;  // the peer closes part way through the last frame
    bool drop;         // ... by resetting the connection
    bool noiseFirst;   // bytes of a frame whose start was not received
};

// Makes gtest show the case name rather than a byte dump of the struct.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class LiveReplay : public TncSessionTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(LiveReplay, RecordingDecodesToTheSameFilesAndLists) {
    const PieceCase& c = GetParam();
    Bytes stream = SampleBytes();
    ASSERT_GT(stream.size(), 10000u);
    // Stray bytes ahead of the first frame; the recording must still hold them, and decoding must
    // match the replay.
    if (c.noiseFirst) stream.insert(stream.begin(), {0x41, 0x42, 0xDB, 0x43});
    if (c.cutMidFrame) {
        // End inside a frame: an icon whose closing FEND never comes.
        const Bytes icon = testsupport::IconFrame(testsupport::Filled(300, 7));
        // Leaves off the last 40 bytes, closing FEND included, so the connection ends inside the
        // frame.
        stream.insert(stream.end(), icon.begin(), icon.end() - 40);
    }
    ServePlan plan;
    plan.bytes = ToQt(stream);
    plan.pieces = c.pieces;
    plan.gapMs = c.gapMs;
    plan.stallAt = c.stallAt;
    // Has an effect only when stallAt is set.
    plan.stallMs = 300;
    plan.drop = c.drop;
    tnc.Add(plan);

    TncSession session(state);
    QSignalSpy pictures(&session, &TncSession::pictureCompleted);
    RunSession(session);

    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    // The recording must be byte for byte what was received: noise, the cut frame and all.
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == stream) << "the recording is not the bytes received";
    EXPECT_EQ(session.stats().bytes, stream.size());
    // One pictureCompleted signal per listed icon and thumbnail.
    EXPECT_EQ(static_cast<std::size_t>(pictures.count()), state.icons.size() + state.thumbnails.size());
    // The unfinished icon still counts, so the open frame is decoded when the connection ends,
    // whether it was closed or reset.
    EXPECT_EQ(state.icons.size(), c.cutMidFrame ? 7u : 6u);
    EXPECT_EQ(state.thumbnails.size(), 9u);

    // A fresh state decodes the recording into its own folder; files and lists must match the live
    // run.
    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{recordings[0]}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    ExpectSameLists(state, replay);
}

// Cases: one piece holding everything; odd small sizes that split frames across reads; 333-byte
// pieces with a single 300 ms stall at byte 20000 and a close mid-frame; 4096-byte pieces ending
// in a reset mid-frame.
INSTANTIATE_TEST_SUITE_P(
    Pieces, LiveReplay,
    ::testing::Values(PieceCase{"WholeAtOnce", {1 << 20}, 0, -1, false, false, false},
                      PieceCase{"SmallOddPieces", {1, 2, 3, 5, 7, 11, 13, 2048}, 0, -1, false, false, true},
                      PieceCase{"StallThenCloseMidFrame", {333}, 1, 20000, true, false, false},
                      PieceCase{"DropMidFrame", {4096}, 2, -1, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- State carries over between open commands and connections ---------------

TEST_F(TncSessionTest, StateCarriesOverFromAnOpenCommandAndAcrossConnections) {
    // One stream cut in three: a file opened first, then two connections,
    // the first dropped in the middle of a thumbnail, the second resumed
    // after the retry. Cuts fall between frames, as a TNC's would.
    const Bytes sample = SampleBytes();
    // Positions just past each FEND whose previous byte is not a FEND, so each cut falls after a
    // closing FEND. A back-to-back pair C0 C0 gives one position, after the first.
    std::vector<std::size_t> frameEnds;
    for (std::size_t i = 1; i < sample.size(); ++i)
        if (sample[i] == 0xC0 && sample[i - 1] != 0xC0) frameEnds.push_back(i + 1);
    // Enough frames that size*2/3+5 stays inside the vector.
    ASSERT_GT(frameEnds.size(), 60u);
    // Example: with 90 ends, cut1 is frameEnds[30] and cut2 is frameEnds[65].
    const std::size_t cut1 = frameEnds[frameEnds.size() / 3];
    const std::size_t cut2 = frameEnds[frameEnds.size() * 2 / 3 + 5];
    const Bytes part1(sample.begin(), sample.begin() + cut1);
    const Bytes part2(sample.begin() + cut1, sample.begin() + cut2);
    const Bytes part3(sample.begin() + cut2, sample.end());

    // The first third goes through the file path, leaving numbering and chunk state in `state`
    // before the session starts.
    const std::string file = Recording("opened.kss", part1);
    Module1::SetSelectedFiles(state, {file});
    Module1::DecodeSelectedFiles(state);
    const std::size_t iconsBefore = state.icons.size();
    ASSERT_GT(iconsBefore, 0u);

    ServePlan first;
    first.bytes = ToQt(part2);
    // First connection is reset at its end; the second closes normally.
    first.drop = true;
    tnc.Add(first);
    ServePlan second;
    second.bytes = ToQt(part3);
    tnc.Add(second);
    ASSERT_TRUE(tnc.Listen());

    TncSession session(state);
    // Without retry the session would end after the dropped first connection and never see part3.
    session.setRetry(true);
    // The first argument of each connected signal is that connection's recording path, read back
    // below.
    QSignalSpy connected(&session, &TncSession::connected);
    session.start(QStringLiteral("127.0.0.1"), tnc.Port());
    // The second connection closes; the session waits to try again (and
    // finds nobody with anything to serve, which keeps it waiting).
    ASSERT_TRUE(WaitFor([&] { return connected.count() >= 2 && session.phase() == TncSession::Phase::Waiting; }, 15000));
    // Stopping from Waiting must leave the session Idle.
    session.stop();
    EXPECT_EQ(session.phase(), TncSession::Phase::Idle);
    EXPECT_EQ(session.stats().connections, 2);

    // Numbering went on from the opened file; the whole stream's pictures.
    EXPECT_EQ(state.icons[iconsBefore], "icon_" + std::to_string(iconsBefore + 1) + ".bmp");
    // Totals equal one pass over the whole sample, so no chunk or frame was lost at either cut.
    EXPECT_EQ(state.icons.size(), 6u);
    EXPECT_EQ(state.thumbnails.size(), 9u);

    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 2u);
    // Each connection has its own recording, holding only its part.
    EXPECT_TRUE(testsupport::ReadFile(connected.at(0).at(0).toString().toStdString()) == part2);
    EXPECT_TRUE(testsupport::ReadFile(connected.at(1).at(0).toString().toStdString()) == part3);

    Module1::DecoderState replay;
    // Replayed in arrival order: the opened file, then each connection's recording.
    Replay(replay, dir_ / "replay",
           {{file}, {connected.at(0).at(0).toString().toStdString()}, {connected.at(1).at(0).toString().toStdString()}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    ExpectSameLists(state, replay);
}

// --- Retries ----------------------------------------------------------------

TEST_F(TncSessionTest, RefusedWithoutRetryEndsTheSession) {
    // Listening and then closing yields a port where the connection is refused.
    ASSERT_TRUE(tnc.Listen());
    const quint16 port = tnc.Port();
    tnc.StopListening();
    TncSession session(state);
    QSignalSpy disconnected(&session, &TncSession::disconnected);
    QSignalSpy ended(&session, &TncSession::ended);
    session.start(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }, 5000));
    ASSERT_EQ(disconnected.count(), 1);
    // The second argument is the next-try time, invalid when there is no retry.
    EXPECT_FALSE(disconnected.at(0).at(1).toDateTime().isValid());
    EXPECT_FALSE(disconnected.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(session.everConnected());
    // A refused connection leaves no recording.
    EXPECT_TRUE(Recordings(state.outputDir).empty());
}

TEST_F(TncSessionTest, RetriesWithGrowingWaitsAndStartsAgainAfterAConnection) {
    ASSERT_TRUE(tnc.Listen());
    const quint16 port = tnc.Port();
    tnc.StopListening();

    TncSession session(state);
    session.setRetry(true);
    std::vector<qint64> waits;
    // Stores each announced wait as milliseconds from now until the next try, or -1 when none is
    // planned.
    QObject::connect(&session, &TncSession::disconnected, [&](const QString&, const QDateTime& next) {
        waits.push_back(next.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(next) : -1);
    });
    QSignalSpy connected(&session, &TncSession::connected);
    session.start(QStringLiteral("127.0.0.1"), port);

    // Two refusals happen before anything listens.
    ASSERT_TRUE(WaitFor([&] { return waits.size() == 2; }, 5000));
    // The TNC comes up during the second wait, serves a little and drops.
    ServePlan plan;
    plan.bytes = ToQt(testsupport::IconFrame(testsupport::Filled(100, 1)));
    plan.drop = true;
    tnc.Add(plan);
    // Same port as before, so the next retry reaches it.
    ASSERT_TRUE(tnc.Listen(port));
    ASSERT_TRUE(WaitFor([&] { return waits.size() == 3; }, 5000));
    session.stop();

    EXPECT_EQ(connected.count(), 1);
    ASSERT_EQ(waits.size(), 3u);
    // Waits double, about 1000 then 2000 ms, each within 200 ms.
    EXPECT_NEAR(waits[0], 1000, 200);
    EXPECT_NEAR(waits[1], 2000, 200);
    EXPECT_NEAR(waits[2], 1000, 200) << "a connection that was made starts the waits again";
    // The icon sent before the reset is still decoded.
    EXPECT_EQ(state.icons.size(), 1u);
}

// --- Holding ----------------------------------------------------------------

TEST_F(TncSessionTest, HeldBytesAreRecordedAtOnceAndDecodedInOrderOnRelease) {
    const Bytes sample = SampleBytes();
    ServePlan plan;
    plan.bytes = ToQt(sample);
    plan.pieces = {1000};
    tnc.Add(plan);
    TncSession session(state);
    // Held before start, so bytes are recorded as they come but not decoded.
    session.hold();
    QSignalSpy pictures(&session, &TncSession::pictureCompleted);
    RunSession(session);

    // Connection over, everything recorded, nothing decoded or written.
    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == sample);
    EXPECT_EQ(state.icons.size(), 0u);
    EXPECT_EQ(pictures.count(), 0);
    // Holding writes no output files at all.
    EXPECT_EQ(livetest::OutputNames(state.outputDir).size(), 0u);

    // Release decodes at once: the count below is checked without running the event loop.
    session.release();
    // 6 icons plus 9 thumbnails make 15 pictures.
    EXPECT_EQ(pictures.count(), 15);  // the sample's 6 icons and 9 thumbnails
    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{recordings[0]}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    ExpectSameLists(state, replay);
}

TEST_F(TncSessionTest, HoldStopsReadingPastItsLimitAndCatchesUpOnRelease) {
    ServePlan plan;
    // With no FEND the decoder has nothing to do, so only reading and recording are measured.
    plan.bytes = QByteArray(1 << 20, '\x55');  // no FEND: nothing to decode
    // 48 repeats of 1 MiB, 48 MiB in all.
    plan.repeat = 48;
    plan.pieces = {65536};
    // The connection stays open after the last byte, so the session never ends by itself and stop
    // is needed.
    plan.keepOpen = true;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    TncSession session(state);
    session.setHoldLimit(1 << 20);
    session.hold();
    session.start(QStringLiteral("127.0.0.1"), tnc.Port());
    Pump(1500);
    const std::uint64_t whileHeld = session.stats().bytes;
    EXPECT_GT(whileHeld, 0u);
    // Allows up to three times the 1 MiB limit while held.
    EXPECT_LE(whileHeld, 3u << 20) << "read far past the hold limit";

    session.release();
    // After release every byte arrives: 48 << 20 = 50331648.
    ASSERT_TRUE(WaitFor([&] { return session.stats().bytes == (48u << 20); }, 20000));
    session.stop();
    EXPECT_EQ(std::filesystem::file_size(session.recordingPath().toStdString()), 48u << 20);
}

// --- The description index --------------------------------------------------

int Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST_F(TncSessionTest, IndexIsRewrittenAtMostOnceASecondAndNeverMoreThanASecondBehind) {
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
        const Bytes f = testsupport::DescriptionFrame("description " + std::to_string(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ServePlan plan;
    plan.bytes = ToQt(stream);
    // Each piece is one thirtieth of the stream, sent 100 ms apart, about 3 s in all.
    plan.pieces = {static_cast<int>(stream.size() / 30)};  // one frame a piece
    plan.gapMs = 100;
    tnc.Add(plan);

    TncSession session(state);
    std::vector<qint64> writes;
    QElapsedTimer clock;
    clock.start();
    // Records the elapsed time at each index rewrite.
    QObject::connect(&session, &TncSession::indexWritten, [&] { writes.push_back(clock.elapsed()); });
    // Every 50 ms: how many descriptions the state has, and the file.
    struct Sample {
        qint64 at;
        std::size_t received;
        int onDisk;
    };
    std::vector<Sample> samples;
    QTimer sampler;
    // Every 50 ms, pairs the number of descriptions received with the number of lines already in
    // the index file.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({clock.elapsed(), state.descriptions.size(),
                           Lines(state.outputDir / Module1::kDescriptionIndexName)});
    });
    sampler.start(50);
    RunSession(session);
    sampler.stop();

    EXPECT_EQ(Lines(state.outputDir / Module1::kDescriptionIndexName), 30);
    // About 3 s of frames allows three to six writes.
    ASSERT_GE(writes.size(), 3u) << "the index was not written while frames came";
    EXPECT_LE(writes.size(), 6u);
    // The last write is the one at the disconnect, which may come at once.
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 950) << "write " << i;
    // For each sample, finds the count received at the last sample 1300 ms or more earlier; the
    // file must hold at least that many lines. Example: a sample at 2000 ms is checked against the
    // count at or before 700 ms.
    for (const Sample& s : samples) {
        std::size_t secondAgo = 0;
        for (const Sample& e : samples)
            if (e.at <= s.at - 1300) secondAgo = e.received;  // a little for a busy machine
        EXPECT_GE(static_cast<std::size_t>(s.onDisk), secondAgo) << "at " << s.at << " ms";
    }
}

// --- Failures, stopping and what is reported ---------------------------------

TEST_F(TncSessionTest, RecordingWriteFailureIsReportedOnceAndDecodingGoesOn) {
    ServePlan plan;
    plan.bytes = ToQt(SampleBytes());
    plan.pieces = {1000};
    tnc.Add(plan);
    TncSession session(state);
    // On Linux, writes to /dev/full fail with ENOSPC, so every recording write fails.
    session.setRecordingFile(QStringLiteral("/dev/full"));
    QSignalSpy failed(&session, &TncSession::writeFailed);
    RunSession(session);
    // Failing on every piece still gives one signal.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("/dev/full"));
    EXPECT_FALSE(failed.at(0).at(1).toString().isEmpty());
    EXPECT_TRUE(session.hadWriteFailure());
    // Decoding carries on without the recording.
    EXPECT_EQ(state.icons.size(), 6u);
    EXPECT_EQ(state.thumbnails.size(), 9u);
}

TEST_F(TncSessionTest, StopDecodesTheOpenFrameAndReportsProgress) {
    const Bytes icon = testsupport::IconFrame(testsupport::Filled(120, 3));
    // An icon, chunks 3 and 2 of one thumbnail, then a second icon without its closing FEND.
    const Bytes stream = testsupport::Concat({icon,
                                              testsupport::ChunkFrame(0x11223344, 3, testsupport::Filled(200, 1)),
                                              testsupport::ChunkFrame(0x11223344, 2, testsupport::Filled(200, 2)),
                                              Bytes(icon.begin(), icon.end() - 1)});  // no closing FEND
    ServePlan plan;
    plan.bytes = ToQt(stream);
    // Keeps the connection open, so the last frame is neither finished nor cut by the peer.
    plan.keepOpen = true;  // a peer that stalls in the middle of a frame
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    TncSession session(state);
    QSignalSpy pictures(&session, &TncSession::pictureCompleted);
    QSignalSpy progress(&session, &TncSession::thumbnailProgress);
    QSignalSpy stats(&session, &TncSession::statsChanged);
    QSignalSpy ended(&session, &TncSession::ended);
    session.start(QStringLiteral("127.0.0.1"), tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return session.stats().bytes == stream.size(); }, 5000));
    Pump(300);  // stats are sent a little later
    EXPECT_EQ(session.phase(), TncSession::Phase::Connected);
    // Only the first icon is complete; the second is still open.
    ASSERT_EQ(pictures.count(), 1);
    EXPECT_EQ(pictures.at(0).at(0).toString(), QStringLiteral("icon_1.bmp"));
    ASSERT_GE(progress.count(), 1);
    // Chunks 3 and 2 of 3 arrived: the mark is 3, and the count is the
    // engine's own.
    EXPECT_EQ(progress.last().at(0).toInt(), static_cast<int>(state.chunksReceived.count()));
    EXPECT_EQ(progress.last().at(1).toInt(), 3);
    ASSERT_GE(stats.count(), 1);
    const auto last = stats.last().at(0).value<TncSessionStats>();
    // The open frame is not yet counted.
    EXPECT_EQ(last.frames, 3u);
    EXPECT_EQ(last.bytes, stream.size());
    EXPECT_EQ(last.pictures, 1u);

    // stop decodes the open frame, writing icon_2 and the index, and emits ended before returning.
    session.stop();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(pictures.count(), 2);
    EXPECT_TRUE(HasOutput("icon_2.bmp"));
    EXPECT_TRUE(HasOutput(std::string(Module1::kDescriptionIndexName)));
    EXPECT_EQ(session.stats().frames, 4u);
}

TEST_F(TncSessionTest, StopFromAListenerEndsTheSessionForGood) {
    ServePlan plan;
    plan.bytes = ToQt(SampleBytes());
    // A single piece, so the stop comes while that read is still being handled.
    plan.pieces = {1 << 20};  // everything at once: the stop comes mid-piece
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    TncSession session(state);
    session.setRetry(true);
    // Stops from inside a pictureCompleted listener, with retry on.
    QObject::connect(&session, &TncSession::pictureCompleted, &session, [&] { session.stop(); });
    QSignalSpy ended(&session, &TncSession::ended);
    session.start(QStringLiteral("127.0.0.1"), tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return ended.count() > 0; }, 5000));
    // 1500 ms is longer than the first 1000 ms wait, so a retry would have shown up.
    Pump(1500);  // longer than the first wait: no retry may come
    EXPECT_EQ(session.phase(), TncSession::Phase::Idle);
    EXPECT_EQ(ended.count(), 1);
    // Only one connection was ever made.
    EXPECT_EQ(tnc.Connections(), 1);
    EXPECT_GE(state.icons.size(), 1u);
    // The index is written on stop too.
    EXPECT_TRUE(HasOutput(std::string(Module1::kDescriptionIndexName)));
}

// --- Hostile network input ---------------------------------------------------

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(TncSessionTest, MemoryStaysBoundedOnAnEndlessFrameAndRandomBytes) {
    // Random bytes (frames of any kind and length), then one frame that
    // never ends: 128 MiB at full speed.
    std::mt19937 random(8);
    QByteArray noise(4 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ServePlan first;
    first.bytes = noise;
    // Piece sizes cycle, so frames split at 1, 100, 65536 and 3000 bytes.
    first.pieces = {1, 100, 65536, 3000};
    tnc.Add(first);
    ServePlan second;
    second.bytes = QByteArray(1 << 20, '\x33');
    // Each repeated MiB begins with a FEND, so the stream is 128 runs of 1 MiB − 1 bytes of 0x33,
    // each after a FEND, and the last run never closes.
    second.bytes[0] = '\xC0';
    second.repeat = 128;
    second.pieces = {1 << 20};
    tnc.Add(second);

    TncSession session(state);
    // Retry lets the session reconnect for the second plan after the first connection closes.
    session.setRetry(true);
    QSignalSpy connected(&session, &TncSession::connected);
    // Measured before listening, so the growth includes everything the session buffers.
    const long before = ResidentKiB();
    ASSERT_TRUE(tnc.Listen());
    session.start(QStringLiteral("127.0.0.1"), tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return connected.count() == 2 && session.phase() == TncSession::Phase::Waiting; }, 60000));
    session.stop();
    // 4 MiB plus 128 MiB is 138412032 bytes.
    EXPECT_EQ(session.stats().bytes, (4u << 20) + (128u << 20));
    const long grew = ResidentKiB() - before;
    RecordProperty("ResidentGrowthKiB", std::to_string(grew));
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; resident size says nothing here";
#else
    // The bound is 40 MiB, well under the 132 MiB received.
    EXPECT_LT(grew, 40 * 1024) << "resident memory grew by " << grew << " KiB";
#endif
}

}  // namespace
