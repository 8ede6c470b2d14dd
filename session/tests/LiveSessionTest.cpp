// Live links through the run's one owner, over TCP (the TNC stand-in) and a
// serial port (a pseudo-terminal pair): what a link decodes is what its
// recordings decode to later; the state carries over from open commands
// and across connections; bytes that come during a pass are recorded at
// once and decoded after it; retries, the index's pace, failures and
// hostile input; several links at once hearing one transmission.
#include <csignal>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <cstring>

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DecodingSession.h"
#include "LiveSupport.h"
#include "SerialLink.h"
#include "SessionSupport.h"
#include "TcpLink.h"
#include "TestSupport.h"
#include "TncStandIn.h"
#include "TwoStations.h"

using testsupport::Bytes;
using namespace livetest;
using namespace standin;
using sessiontest::Heard;

namespace {

class LiveSessionTest : public testsupport::DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        session = std::make_unique<DecodingSession>(state.outputDir);
        heard.Listen(*session);
    }
    void TearDown() override {
        session.reset();
        DecoderTest::TearDown();
    }

    template <class Link>
    Link* Attach(std::unique_ptr<Link> link, bool retry = false) {
        link->setRetry(retry);
        Link* l = link.get();
        QObject::connect(l, &KissLink::ended, [this] { ++ended; });
        linkId = session->attachLink(std::move(link));
        return l;
    }
    TcpLink* AttachTcp(quint16 port, bool retry = false) {
        return Attach(std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), port), retry);
    }
    // Until the worker has done everything handed to it so far.
    void Settle() {
        const int before = heard.indexWrites;
        session->writeIndex();
        ASSERT_TRUE(WaitFor([&] { return heard.indexWrites > before; }, 20000));
    }
    // Runs one link to its end against the plans, without retrying.
    void RunTcp(int timeoutMs = 20000) {
        ASSERT_TRUE(tnc.Listen());
        AttachTcp(tnc.Port());
        ASSERT_TRUE(WaitFor([&] { return ended > 0; }, timeoutMs)) << "the link did not end";
        Settle();
    }
    KissLink* link() const { return session->link(linkId); }
    int linkId = 0;  // the link attached last

    TncStandIn tnc;
    std::unique_ptr<DecodingSession> session;
    Heard heard;
    int ended = 0;
};

// --- Replay: the recording decodes to exactly what the link decoded ---------

struct PieceCase {
    const char* name;
    bool serial;
    std::vector<int> pieces;
    int gapMs;
    qint64 stallAt;    // -1: no stall
    bool cutMidFrame;  // the stream ends part way through the last frame
    bool drop;         // ... by resetting the connection
    bool noiseFirst;   // bytes of a frame whose start was not received
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class LiveReplay : public LiveSessionTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(LiveReplay, RecordingDecodesToTheSameFilesAndLists) {
    const PieceCase& c = GetParam();
    Bytes stream = SampleBytes();
    ASSERT_GT(stream.size(), 10000u);
    if (c.noiseFirst) stream.insert(stream.begin(), {0x41, 0x42, 0xDB, 0x43});
    if (c.cutMidFrame) {
        // End inside a frame: an icon whose closing FEND never comes.
        const Bytes icon = testsupport::IconFrame(testsupport::Filled(300, 7));
        stream.insert(stream.end(), icon.begin(), icon.end() - 40);
    }
    KissLink* l = nullptr;
    sessiontest::SerialStandIn serial(dir_);
    if (c.serial) {
        ASSERT_TRUE(serial.Plug());
        l = Attach(std::make_unique<SerialLink>(serial.device(), 115200));
        ASSERT_EQ(l->phase(), KissLink::Phase::Connected) << l->lastError().toStdString();
        serial.Serve(ToQt(stream), c.pieces, c.gapMs);
        ASSERT_TRUE(WaitFor([&] { return l->bytes() == stream.size(); }, 20000));
        serial.Unplug();  // the cable pulled: the stream ends
        ASSERT_TRUE(WaitFor([&] { return ended > 0; }, 5000)) << "the link did not end";
        Settle();
    } else {
        ServePlan plan;
        plan.bytes = ToQt(stream);
        plan.pieces = c.pieces;
        plan.gapMs = c.gapMs;
        plan.stallAt = c.stallAt;
        plan.stallMs = 300;
        plan.drop = c.drop;
        tnc.Add(plan);
        RunTcp();
        l = link();
    }

    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == stream) << "the recording is not the bytes received";
    EXPECT_EQ(l->bytes(), stream.size());
    EXPECT_EQ(l->pictures(), heard.pictures.size());
    EXPECT_EQ(heard.Icons().size(), c.cutMidFrame ? 7u : 6u);
    EXPECT_EQ(heard.Thumbnails().size(), 9u);
    // The icon cut off by the stream's end is said to lack the 39 bytes of
    // its frame that never came (the cut took them and the closing FEND);
    // the whole ones lack nothing.
    for (const PictureReport& p : heard.pictures) {
        if (p.kind != PictureReport::Kind::Icon) continue;
        const bool last = p.name == QStringLiteral("icon_7.bmp");
        EXPECT_EQ(p.missingBytes, last ? 39u : 0u) << p.name.toStdString();
    }

    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{recordings[0]}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    sessiontest::ExpectSameLists(heard, replay);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, LiveReplay,
    ::testing::Values(PieceCase{"WholeAtOnce", false, {1 << 20}, 0, -1, false, false, false},
                      PieceCase{"SmallOddPieces", false, {1, 2, 3, 5, 7, 11, 13, 2048}, 0, -1, false, false, true},
                      PieceCase{"StallThenCloseMidFrame", false, {333}, 1, 20000, true, false, false},
                      PieceCase{"DropMidFrame", false, {4096}, 2, -1, true, true, true},
                      PieceCase{"SerialWholeAtOnce", true, {1 << 20}, 0, -1, false, false, false},
                      PieceCase{"SerialSmallOddPiecesCutMidFrame", true, {1, 2, 3, 5, 7, 11, 13, 2048}, 0, -1, true,
                                false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- State carries over between open commands and connections ---------------

// One stream cut in three at frame ends, as a TNC's would be.
struct ThreeParts {
    Bytes part1, part2, part3;
};
ThreeParts CutSample() {
    const Bytes sample = SampleBytes();
    std::vector<std::size_t> frameEnds;
    for (std::size_t i = 1; i < sample.size(); ++i)
        if (sample[i] == 0xC0 && sample[i - 1] != 0xC0) frameEnds.push_back(i + 1);
    const std::size_t cut1 = frameEnds[frameEnds.size() / 3];
    const std::size_t cut2 = frameEnds[frameEnds.size() * 2 / 3 + 5];
    return {Bytes(sample.begin(), sample.begin() + cut1), Bytes(sample.begin() + cut1, sample.begin() + cut2),
            Bytes(sample.begin() + cut2, sample.end())};
}

TEST_F(LiveSessionTest, StateCarriesOverFromAnOpenCommandAndAcrossConnections) {
    // A file opened first, then two connections, the first dropped in the
    // middle of a thumbnail, the second resumed after the retry.
    const ThreeParts parts = CutSample();
    const std::string file = Recording("opened.kss", parts.part1);
    session->decodeFiles({file});

    ServePlan first;
    first.bytes = ToQt(parts.part2);
    first.drop = true;
    tnc.Add(first);
    ServePlan second;
    second.bytes = ToQt(parts.part3);
    tnc.Add(second);
    ASSERT_TRUE(tnc.Listen());

    TcpLink* l = AttachTcp(tnc.Port(), true);
    QSignalSpy connected(l, &KissLink::connected);
    // The second connection closes; the link waits to try again (and finds
    // nobody with anything to serve, which keeps it waiting).
    ASSERT_TRUE(WaitFor([&] { return connected.count() >= 2 && l->phase() == KissLink::Phase::Waiting; }, 15000));
    session->detachLinks();
    Settle();
    ASSERT_EQ(heard.finished, 1);

    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay",
           {{file}, {connected.at(0).at(0).toString().toStdString()}, {connected.at(1).at(0).toString().toStdString()}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    sessiontest::ExpectSameLists(heard, replay);
    EXPECT_EQ(heard.Icons().size(), 6u);
    EXPECT_EQ(heard.Thumbnails().size(), 9u);
    EXPECT_TRUE(testsupport::ReadFile(connected.at(0).at(0).toString().toStdString()) == parts.part2);
    EXPECT_TRUE(testsupport::ReadFile(connected.at(1).at(0).toString().toStdString()) == parts.part3);
    ASSERT_FALSE(heard.links.empty());
    EXPECT_EQ(heard.links.back().connections, 2);
    EXPECT_EQ(heard.links.back().phase, LinkReport::Phase::Idle);
}

// Connections that bring nothing (a TNC that accepts and closes at once,
// again and again) leave no empty recordings behind; one that brings bytes
// keeps its recording.
TEST_F(LiveSessionTest, ConnectionsThatBringNothingLeaveNoEmptyRecording) {
    ServePlan some;
    some.bytes = QByteArray("\xC0\x00\x01\x02\xC0", 5);
    tnc.Add(some);
    ASSERT_TRUE(tnc.Listen());
    TcpLink* l = AttachTcp(tnc.Port(), true);
    QSignalSpy connected(l, &KissLink::connected);
    // The first connection brings bytes; the next ones close at once.
    ASSERT_TRUE(WaitFor([&] { return connected.count() >= 3; }, 20000));
    session->detachLinks();
    Settle();
    QStringList kept;
    for (const QList<QVariant>& connection : connected)
        if (QFileInfo::exists(connection.at(0).toString())) kept << connection.at(0).toString();
    ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(kept[0], connected.at(0).at(0).toString());
    EXPECT_EQ(QFileInfo(kept[0]).size(), 5);
}

// A serial TNC unplugged part way and plugged in again: said, retried, and
// the two recordings replay to the same.
TEST_F(LiveSessionTest, SerialDeviceThatVanishesIsRetriedLikeADroppedConnection) {
    const ThreeParts parts = CutSample();
    sessiontest::SerialStandIn serial(dir_);
    ASSERT_TRUE(serial.Plug());
    auto link = std::make_unique<SerialLink>(serial.device(), 38400);
    EXPECT_EQ(link->peer(), serial.device() + QStringLiteral(" at 38400 baud"));
    QSignalSpy connected(link.get(), &KissLink::connected);
    QSignalSpy disconnected(link.get(), &KissLink::disconnected);
    SerialLink* l = Attach(std::move(link), true);
    ASSERT_EQ(connected.count(), 1);
    const Bytes firstPart = testsupport::Concat({parts.part1, parts.part2});
    serial.Serve(ToQt(firstPart), {4096});
    ASSERT_TRUE(WaitFor([&] { return l->bytes() == firstPart.size(); }, 20000));
    serial.Unplug();
    ASSERT_TRUE(WaitFor([&] { return disconnected.count() == 1; }, 5000));
    EXPECT_TRUE(disconnected.at(0).at(1).toDateTime().isValid()) << "no retry planned";
    EXPECT_FALSE(disconnected.at(0).at(0).toString().isEmpty());
    // Tried again while nothing is there: still waiting, not ended.
    ASSERT_TRUE(WaitFor([&] { return disconnected.count() == 2; }, 5000));
    EXPECT_EQ(ended, 0);

    ASSERT_TRUE(serial.Plug());
    ASSERT_TRUE(WaitFor([&] { return connected.count() == 2; }, 10000));
    serial.Serve(ToQt(parts.part3), {1000});
    ASSERT_TRUE(WaitFor([&] { return l->bytes() == firstPart.size() + parts.part3.size(); }, 20000));
    session->detachLinks();
    Settle();

    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay",
           {{connected.at(0).at(0).toString().toStdString()}, {connected.at(1).at(0).toString().toStdString()}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    sessiontest::ExpectSameLists(heard, replay);
    EXPECT_EQ(heard.Thumbnails().size(), 9u);
}

// --- Retries ----------------------------------------------------------------

TEST_F(LiveSessionTest, RefusedWithoutRetryEndsTheLink) {
    ASSERT_TRUE(tnc.Listen());
    const quint16 port = tnc.Port();
    tnc.StopListening();
    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), port);
    QSignalSpy disconnected(link.get(), &KissLink::disconnected);
    QSignalSpy linkEnded(session.get(), &DecodingSession::linkEnded);
    TcpLink* l = Attach(std::move(link));
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 5000));
    ASSERT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(disconnected.at(0).at(1).toDateTime().isValid());
    EXPECT_FALSE(disconnected.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(l->everConnected());
    EXPECT_EQ(linkEnded.count(), 1);
    EXPECT_TRUE(Recordings(state.outputDir).empty());
}

TEST_F(LiveSessionTest, SerialDeviceMissingWithoutRetryEndsTheLink) {
    SerialLink* l = Attach(std::make_unique<SerialLink>(QString::fromStdString((dir_ / "no-such-tty").string())));
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 5000));
    EXPECT_FALSE(l->everConnected());
    EXPECT_FALSE(l->lastError().isEmpty());
}

TEST_F(LiveSessionTest, RetriesWithGrowingWaitsAndStartsAgainAfterAConnection) {
    ASSERT_TRUE(tnc.Listen());
    const quint16 port = tnc.Port();
    tnc.StopListening();

    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), port);
    std::vector<qint64> waits;
    QObject::connect(link.get(), &KissLink::disconnected, [&](const QString&, const QDateTime& next) {
        waits.push_back(next.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(next) : -1);
    });
    QSignalSpy connected(link.get(), &KissLink::connected);
    Attach(std::move(link), true);

    ASSERT_TRUE(WaitFor([&] { return waits.size() == 2; }, 5000));
    // The TNC comes up during the second wait, serves a little and drops.
    ServePlan plan;
    plan.bytes = ToQt(testsupport::IconFrame(testsupport::Filled(100, 1)));
    plan.drop = true;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen(port));
    ASSERT_TRUE(WaitFor([&] { return waits.size() == 3; }, 5000));
    session->detachLinks();
    Settle();

    EXPECT_EQ(connected.count(), 1);
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_NEAR(waits[0], 1000, 200);
    EXPECT_NEAR(waits[1], 2000, 200);
    EXPECT_NEAR(waits[2], 1000, 200) << "a connection that was made starts the waits again";
    EXPECT_EQ(heard.Icons().size(), 1u);
}

// --- Bytes that come during a pass -----------------------------------------

// A pass reads a named pipe the test writes, so it lasts as long as the
// test wants.
class PipePass {
public:
    explicit PipePass(const std::filesystem::path& path) : path_(path) { ::mkfifo(path.c_str(), 0600); }
    ~PipePass() { End(); }
    std::string path() const { return path_.string(); }
    // Writes `bytes` and closes: the pass reads them and ends.
    void End(const Bytes& bytes = {}) {
        if (done_) return;
        done_ = true;
        // Without a reader (the pass was stopped) there is nobody to tell.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        if (!bytes.empty()) [[maybe_unused]] const auto n = ::write(fd, bytes.data(), bytes.size());
        ::close(fd);
    }

private:
    std::filesystem::path path_;
    bool done_ = false;
};

TEST_F(LiveSessionTest, BytesDuringAPassAreRecordedAtOnceAndDecodedAfterIt) {
    PipePass pass(dir_ / "pass.kss");
    session->decodeFiles({pass.path()});
    ASSERT_TRUE(WaitFor([&] { return !heard.passes.empty(); }, 5000));

    const Bytes sample = SampleBytes();
    ServePlan plan;
    plan.bytes = ToQt(sample);
    plan.pieces = {1000};
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    KissLink* l = AttachTcp(tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return ended > 0; }, 20000));

    // Connection over, everything recorded, nothing decoded or written.
    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == sample);
    EXPECT_EQ(l->bytes(), sample.size());
    EXPECT_TRUE(heard.pictures.empty());
    EXPECT_EQ(livetest::OutputNames(state.outputDir).size(), 0u);

    // The pass ends with a picture of its own: it comes first.
    const Bytes passBytes = testsupport::IconFrame(testsupport::Filled(50, 9));
    pass.End(passBytes);
    ASSERT_TRUE(WaitFor([&] { return heard.finished == 1; }, 5000));
    // What the link received is decoded after the pass, in turn: wait for
    // it (a slow build takes longer than a settling pause), then for
    // anything more that would be wrong.
    WaitFor([&] { return heard.pictures.size() >= 16u; }, 10000);
    Settle();
    ASSERT_EQ(heard.pictures.size(), 16u);  // the pass's icon, the sample's 6 icons and 9 thumbnails
    EXPECT_EQ(heard.pictures[0].name, QStringLiteral("icon_1.bmp"));
    EXPECT_EQ(l->pictures(), 15u);

    const std::string passCopy = Recording("pass-copy.kss", passBytes);
    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{passCopy}, {recordings[0]}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    sessiontest::ExpectSameLists(heard, replay);
}

TEST_F(LiveSessionTest, LinkStopsReadingPastItsLimitAndCatchesUpAfterThePass) {
    PipePass pass(dir_ / "pass.kss");
    session->decodeFiles({pass.path()});
    ASSERT_TRUE(WaitFor([&] { return !heard.passes.empty(); }, 5000));

    ServePlan plan;
    plan.bytes = QByteArray(1 << 20, '\x55');  // no FEND: nothing to decode
    plan.repeat = 48;
    plan.pieces = {65536};
    plan.keepOpen = true;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), tnc.Port());
    link->setWaitLimit(1 << 20);
    KissLink* l = Attach(std::move(link));
    Pump(1500);
    const std::uint64_t whilePassRuns = l->bytes();
    EXPECT_GT(whilePassRuns, 0u);
    EXPECT_LE(whilePassRuns, 3u << 20) << "read far past the limit";

    session->stop();
    ASSERT_TRUE(WaitFor([&] { return l->bytes() == (48u << 20); }, 20000));
    const QString recording = l->recordingPath();
    session->detachLinks();
    Settle();
    EXPECT_EQ(std::filesystem::file_size(recording.toStdString()), 48u << 20);
}

// --- The description index --------------------------------------------------

int Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST_F(LiveSessionTest, IndexIsRewrittenAtMostOnceASecondAndNeverMoreThanASecondBehind) {
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
        const Bytes f = testsupport::DescriptionFrame("description " + std::to_string(i));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ServePlan plan;
    plan.bytes = ToQt(stream);
    plan.pieces = {static_cast<int>(stream.size() / 30)};  // one frame a piece
    plan.gapMs = 100;
    tnc.Add(plan);

    std::vector<qint64> writes;
    QElapsedTimer clock;
    clock.start();
    heard.also = [&](const RunReport& r) {
        if (r.indexWritten) writes.push_back(clock.elapsed());
    };
    // Every 50 ms: how many descriptions were heard of, and the file.
    struct Sample {
        qint64 at;
        std::size_t received;
        int onDisk;
    };
    std::vector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.push_back({clock.elapsed(), heard.descriptions.size(),
                           Lines(state.outputDir / Module1::kDescriptionIndexName)});
    });
    sampler.start(50);
    ASSERT_TRUE(tnc.Listen());
    AttachTcp(tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return ended > 0; }, 20000));
    Pump(200);
    sampler.stop();

    EXPECT_EQ(Lines(state.outputDir / Module1::kDescriptionIndexName), 30);
    ASSERT_GE(writes.size(), 3u) << "the index was not written while frames came";
    EXPECT_LE(writes.size(), 6u);
    // The last write is the one at the disconnect, which may come at once.
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], 950) << "write " << i;
    for (const Sample& s : samples) {
        std::size_t secondAgo = 0;
        for (const Sample& e : samples)
            if (e.at <= s.at - 1300) secondAgo = e.received;  // a little for a busy machine
        EXPECT_GE(static_cast<std::size_t>(s.onDisk), secondAgo) << "at " << s.at << " ms";
    }
}

// --- Failures, stopping and what is reported ---------------------------------

TEST_F(LiveSessionTest, RecordingWriteFailureIsReportedOnceAndDecodingGoesOn) {
    ServePlan plan;
    plan.bytes = ToQt(SampleBytes());
    plan.pieces = {1000};
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    // A limit on the size of files written (RLIMIT_FSIZE) makes writes past
    // it fail with EFBIG, as on a full disk, for root too. The sample's
    // pictures are far smaller than its recording: only the recording
    // outgrows it.
    struct sigaction ignore {}, oldAction {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction);  // else a write past the limit ends the process
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const rlimit lower{20000, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), tnc.Port());
    KissLink* l = Attach(std::move(link));
    const bool ended_ = WaitFor([&] { return ended > 0; }, 20000);
    Settle();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &oldAction, nullptr);
    ASSERT_TRUE(ended_);
    ASSERT_EQ(heard.failures.size(), 1u);
    EXPECT_EQ(heard.failures[0].path, l->recordingPath());
    // The cause, not "Unknown error": the write that filled the disk went
    // part way, and the one for the rest says why.
    EXPECT_EQ(heard.failures[0].reason.toStdString(), std::strerror(EFBIG));
    EXPECT_TRUE(l->hadWriteFailure());
    // The stand-in closed the connection as it should: no failure of the link.
    EXPECT_FALSE(l->endedByFailure());
    EXPECT_EQ(heard.Icons().size(), 6u);
    EXPECT_EQ(heard.Thumbnails().size(), 9u);
}

TEST_F(LiveSessionTest, DetachDecodesTheOpenFrameAndReportsProgress) {
    const Bytes icon = testsupport::IconFrame(testsupport::Filled(120, 3));
    const Bytes stream = testsupport::Concat({icon,
                                              testsupport::ChunkFrame(0x11223344, 3, testsupport::Filled(200, 1)),
                                              testsupport::ChunkFrame(0x11223344, 2, testsupport::Filled(200, 2)),
                                              Bytes(icon.begin(), icon.end() - 1)});  // no closing FEND
    ServePlan plan;
    plan.bytes = ToQt(stream);
    plan.keepOpen = true;  // a peer that stalls in the middle of a frame
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    KissLink* l = AttachTcp(tnc.Port());
    ASSERT_TRUE(WaitFor([&] { return l->bytes() == stream.size(); }, 5000));
    Settle();
    Pump(300);  // statistics are sent a little later
    EXPECT_EQ(l->phase(), KissLink::Phase::Connected);
    ASSERT_EQ(heard.pictures.size(), 1u);
    EXPECT_EQ(heard.pictures[0].name, QStringLiteral("icon_1.bmp"));
    // Chunks 3 and 2 of 3 arrived: the start of the picture is known.
    ASSERT_TRUE(heard.underWay && heard.underWay->active);
    EXPECT_EQ(heard.underWay->mark, 3);
    EXPECT_EQ(heard.underWay->identifier, QStringLiteral("11223344"));
    EXPECT_TRUE(heard.underWay->received[3] && heard.underWay->received[2] && !heard.underWay->received[1]);
    EXPECT_EQ(heard.underWay->prefix, ToQt(testsupport::Concat({testsupport::Filled(200, 1), testsupport::Filled(200, 2)})));
    ASSERT_FALSE(heard.links.empty());
    const LinkReport last = heard.links.back();
    EXPECT_EQ(last.frames, 3u);
    EXPECT_EQ(last.bytes, stream.size());
    EXPECT_EQ(last.pictures, 1u);
    EXPECT_EQ(last.phase, LinkReport::Phase::Connected);

    session->detachLinks();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(session->links().empty());
    Settle();
    EXPECT_EQ(heard.pictures.size(), 2u);
    EXPECT_TRUE(HasOutput("icon_2.bmp"));
    EXPECT_TRUE(HasOutput(std::string(Module1::kDescriptionIndexName)));
    EXPECT_EQ(l->frames(), 4u);
}

TEST_F(LiveSessionTest, AThumbnailArrivesInTheSameReportAsTheEndOfItsTimeUnderWay) {
    // Chunks a radio's pace apart, each frame in a piece of its own: the
    // report that brings the written thumbnail must also say that nothing
    // is under way any more, or a window would take the thumbnail under way
    // for one that ended without a picture.
    const Bytes first = testsupport::ChunkFrame(0x11223344, 3, testsupport::Filled(200, 1));
    ServePlan plan;
    plan.bytes = ToQt(testsupport::Concat({first, testsupport::ChunkFrame(0x11223344, 2, testsupport::Filled(200, 2)),
                                           testsupport::ChunkFrame(0x11223344, 1, testsupport::Filled(120, 3))}));
    plan.pieces = {static_cast<int>(first.size())};
    plan.gapMs = 120;  // longer than the session's report interval
    tnc.Add(plan);
    int withThumbnail = 0;
    QObject::connect(session.get(), &DecodingSession::reported, [&](const RunReport& report) {
        for (const PictureReport& picture : report.pictures) {
            if (picture.kind != PictureReport::Kind::Thumbnail) continue;
            ++withThumbnail;
            EXPECT_TRUE(report.underWay && !report.underWay->active)
                << "the thumbnail came without the end of its time under way";
        }
    });
    RunTcp();
    EXPECT_EQ(withThumbnail, 1);
}

TEST_F(LiveSessionTest, StopFromAListenerEndsTheLinkForGood) {
    ServePlan plan;
    plan.bytes = ToQt(SampleBytes());
    plan.pieces = {1 << 20};  // everything at once
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    KissLink* l = AttachTcp(tnc.Port(), true);
    heard.also = [&](const RunReport& r) {
        if (!r.pictures.empty() && link()) link()->stop();
    };
    ASSERT_TRUE(WaitFor([&] { return ended > 0; }, 5000));
    Pump(1500);  // longer than the first wait: no retry may come
    EXPECT_EQ(l->phase(), KissLink::Phase::Idle);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(tnc.Connections(), 1);
    Settle();
    EXPECT_GE(heard.Icons().size(), 1u);
    EXPECT_TRUE(HasOutput(std::string(Module1::kDescriptionIndexName)));
}

// --- Hostile network input ---------------------------------------------------

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(LiveSessionTest, MemoryStaysBoundedOnAnEndlessFrameAndRandomBytes) {
    // Random bytes (frames of any kind and length), then one frame that
    // never ends: 128 MiB at full speed.
    std::mt19937 random(8);
    QByteArray noise(4 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ServePlan first;
    first.bytes = noise;
    first.pieces = {1, 100, 65536, 3000};
    tnc.Add(first);
    ServePlan second;
    second.bytes = QByteArray(1 << 20, '\x33');
    second.bytes[0] = '\xC0';
    second.repeat = 128;
    second.pieces = {1 << 20};
    tnc.Add(second);

    const long before = ResidentKiB();
    ASSERT_TRUE(tnc.Listen());
    KissLink* l = AttachTcp(tnc.Port(), true);
    QSignalSpy connected(l, &KissLink::connected);
    ASSERT_TRUE(WaitFor([&] { return connected.count() == 2 && l->phase() == KissLink::Phase::Waiting; }, 60000));
    EXPECT_EQ(l->bytes(), (4u << 20) + (128u << 20));
    session->detachLinks();
    Settle();
    const long grew = ResidentKiB() - before;
    RecordProperty("ResidentGrowthKiB", std::to_string(grew));
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; resident size says nothing here";
#else
    EXPECT_LT(grew, 40 * 1024) << "resident memory grew by " << grew << " KiB";
#endif
}


// --- Several links at once ------------------------------------------------------

using namespace twostations;

// Two stations hear one transmission, one TNC over TCP, the other on a
// serial port; each loses frames the other has (inner chunks: a thumbnail
// whose first or last chunk a station lost is another matter).
struct TwoLinksCase {
    const char* name;
    Losses tcp, serial;
    std::vector<int> tcpPieces, serialPieces;
    bool serialAfterTcp;  // the serial TNC sends only once the TCP one is done
};

void PrintTo(const TwoLinksCase& c, std::ostream* os) { *os << c.name; }

class TwoLinks : public LiveSessionTest, public ::testing::WithParamInterface<TwoLinksCase> {};

TEST_P(TwoLinks, EveryPictureOnceAndWholeEachCopyToldOnItsLink) {
    const TwoLinksCase& c = GetParam();
    const Bytes tcpBytes = Station(c.tcp), serialBytes = Station(c.serial);
    ServePlan plan;
    plan.bytes = ToQt(tcpBytes);
    plan.pieces = c.tcpPieces;
    plan.gapMs = 1;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    sessiontest::SerialStandIn serial(dir_);
    ASSERT_TRUE(serial.Plug());

    SerialLink* s = Attach(std::make_unique<SerialLink>(serial.device(), 115200));
    const int serialId = linkId;
    TcpLink* t = AttachTcp(tnc.Port());
    const int tcpId = linkId;
    EXPECT_NE(tcpId, serialId);
    EXPECT_EQ(session->links(), (std::vector<int>{serialId, tcpId}));
    if (c.serialAfterTcp) {
        ASSERT_TRUE(WaitFor([&] { return ended == 1 && heard.Thumbnails().size() == 3; }, 20000));
    }
    serial.Serve(ToQt(serialBytes), c.serialPieces, 1);
    ASSERT_TRUE(WaitFor([&] { return ended == 1 && s->bytes() == serialBytes.size(); }, 20000))
        << "tcp ended: " << ended << ", serial bytes: " << s->bytes();
    Settle();
    EXPECT_EQ(t->phase(), KissLink::Phase::Idle);
    EXPECT_EQ(s->phase(), KissLink::Phase::Connected) << "the TCP link ended; the serial one goes on";

    // The files are the pictures sent: the four icons (icon A is sent
    // twice), numbered in the order the links brought them, the thumbnails
    // whole, each station's gaps filled by the other's copy.
    std::vector<Bytes> icons, sent{kIconA, kIconB, kIconC, kIconA};
    for (int i = 1; i <= 4; ++i) icons.push_back(Output("icon_" + std::to_string(i) + ".bmp"));
    EXPECT_FALSE(HasOutput("icon_5.bmp"));
    if (!c.serialAfterTcp) {
        std::sort(icons.begin(), icons.end());
        std::sort(sent.begin(), sent.end());
    }
    EXPECT_TRUE(icons == sent);
    for (const Thumb* th : {&kT1, &kT2, &kT3}) EXPECT_EQ(Output(th->Name()), th->Written()) << th->Name();
    // Each description once, in the order of the thumbnails (the index
    // pairs them by place), whichever link brought it.
    EXPECT_EQ(heard.Descriptions(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(Output(std::string(Module1::kDescriptionIndexName)),
              testsupport::Text(kT1.Name() + " | first\r\n" + kT2.Name() + " | second\r\n" + kT3.Name() +
                                " | third\r\n"));

    // Each picture is reported once as itself, by the link that listed it;
    // another link's copy of a thumbnail once more as a copy, on that link.
    std::vector<std::string> listed;
    std::map<std::string, std::vector<const PictureReport*>> thumbnails;
    for (const PictureReport& p : heard.pictures) {
        EXPECT_TRUE(p.link == tcpId || p.link == serialId) << p.name.toStdString() << " on link " << p.link;
        if (!p.copy && p.kind == PictureReport::Kind::Icon) listed.push_back(p.name.toStdString());
        if (p.kind == PictureReport::Kind::Thumbnail) {
            thumbnails[p.name.toStdString()].push_back(&p);
            if (!p.copy) listed.push_back(p.name.toStdString());
        }
        if (p.kind == PictureReport::Kind::Icon) {
            EXPECT_FALSE(p.copy);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp", "icon_3.bmp", "icon_4.bmp", kT1.Name(),
                                                kT2.Name(), kT3.Name()}));
    if (c.serialAfterTcp) {
        EXPECT_EQ(heard.Thumbnails(), (std::vector<std::string>{kT1.Name(), kT2.Name(), kT3.Name(), kT1.Name(),
                                                                 kT2.Name(), kT3.Name()}));
    }
    for (const Thumb* th : {&kT1, &kT2, &kT3}) {
        const auto& reports = thumbnails[th->Name()];
        ASSERT_EQ(reports.size(), 2u) << th->Name();
        EXPECT_FALSE(reports[0]->copy);
        EXPECT_TRUE(reports[1]->copy);
        EXPECT_NE(reports[1]->link, reports[0]->link) << th->Name();
        EXPECT_EQ(reports[1]->index, reports[0]->index);
        EXPECT_TRUE(reports[1]->missing.empty()) << th->Name();
        if (c.serialAfterTcp) {
            EXPECT_EQ(reports[1]->link, serialId) << th->Name();
        }
    }

    // Each link counts what it heard itself, copies included.
    EXPECT_EQ(t->bytes(), tcpBytes.size());
    EXPECT_EQ(s->bytes(), serialBytes.size());
    EXPECT_EQ(t->frames(), FramesHeard(c.tcp));
    EXPECT_EQ(s->frames(), FramesHeard(c.serial));
    EXPECT_EQ(t->pictures(), PicturesHeard(c.tcp));
    EXPECT_EQ(s->pictures(), PicturesHeard(c.serial));
    std::map<int, LinkReport> last;
    for (const LinkReport& r : heard.links) last[r.id] = r;
    EXPECT_EQ(last[tcpId].frames, FramesHeard(c.tcp));
    EXPECT_EQ(last[serialId].frames, FramesHeard(c.serial));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoLinks,
    ::testing::Values(TwoLinksCase{"EachLostWhatTheOtherHas",
                                   {{{kT2.id, {3, 4}}, {kT1.id, {6}}}, {1}},
                                   {{{kT2.id, {9, 10}}, {kT3.id, {2}}}, {2}},
                                   {97, 500},
                                   {113, 64},
                                   false},
                      TwoLinksCase{"SerialSendsWhenTcpIsDone",
                                   {{{kT1.id, {2}}, {kT2.id, {11}}, {kT3.id, {4}}}, {3}},
                                   {{{kT2.id, {5, 6}}}, {1}},
                                   {4096},
                                   {700},
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Detaching one of two links ends that one only: the other goes on, and
// its copies still fill the files the first one wrote.
TEST_F(LiveSessionTest, DetachingOneLinkLeavesTheOtherRunning) {
    const Losses tcpLost{{{kT2.id, {3, 4, 5}}, {kT3.id, {2}}}, {}};
    const Losses serialLost{{{kT1.id, {2}}}, {}};
    ServePlan plan;
    plan.bytes = ToQt(Station(tcpLost));
    plan.keepOpen = true;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    sessiontest::SerialStandIn serial(dir_);
    ASSERT_TRUE(serial.Plug());
    KissLink* t = AttachTcp(tnc.Port());
    const int tcpId = linkId;
    KissLink* s = Attach(std::make_unique<SerialLink>(serial.device()));
    const int serialId = linkId;
    QSignalSpy linkEnded(session.get(), &DecodingSession::linkEnded);
    ASSERT_TRUE(WaitFor([&] { return heard.Thumbnails().size() == 3; }, 20000));

    session->detachLink(tcpId);
    EXPECT_EQ(session->links(), std::vector<int>{serialId});
    ASSERT_EQ(linkEnded.count(), 1);
    EXPECT_EQ(linkEnded.at(0).at(0).toInt(), tcpId);
    EXPECT_EQ(t->phase(), KissLink::Phase::Idle);
    EXPECT_EQ(session->link(tcpId), t) << "a detached link stays readable";

    const Bytes serialBytes = Station(serialLost);
    serial.Serve(ToQt(serialBytes), {300}, 1);
    ASSERT_TRUE(WaitFor([&] { return s->bytes() == serialBytes.size(); }, 20000));
    Settle();
    EXPECT_EQ(s->phase(), KissLink::Phase::Connected);
    EXPECT_EQ(linkEnded.count(), 1);
    EXPECT_EQ(s->pictures(), PicturesHeard(serialLost));
    std::size_t copies = 0;
    for (const PictureReport& p : heard.pictures)
        if (p.copy) {
            ++copies;
            EXPECT_EQ(p.link, serialId);
        }
    EXPECT_EQ(copies, 3u);
    for (const Thumb* th : {&kT1, &kT2, &kT3}) EXPECT_EQ(Output(th->Name()), th->Written()) << th->Name();
    EXPECT_EQ(heard.Icons().size(), 4u);
}

// Every picture a link reports names that link; a pass's pictures name none.
TEST_F(LiveSessionTest, ALinksPicturesCarryItsId) {
    session->decodeFiles({KSS_SAMPLE_PATH});
    ASSERT_TRUE(WaitFor([&] { return heard.finished == 1; }, 20000));
    const std::size_t fromPass = heard.pictures.size();
    ASSERT_EQ(fromPass, 15u);

    // A first link that finds nobody takes number 1.
    ASSERT_TRUE(tnc.Listen());
    const quint16 nobody = tnc.Port();
    tnc.StopListening();
    AttachTcp(nobody);
    const int refused = linkId;
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 5000));
    TncStandIn other;
    ServePlan plan;
    plan.bytes = ToQt(Station({}));
    other.Add(plan);
    ASSERT_TRUE(other.Listen());
    AttachTcp(other.Port());
    const int serving = linkId;
    EXPECT_NE(serving, refused);
    ASSERT_TRUE(WaitFor([&] { return ended == 2; }, 20000));
    Settle();

    ASSERT_EQ(heard.pictures.size(), fromPass + 7);  // 4 icons, 3 thumbnails
    for (std::size_t i = 0; i < heard.pictures.size(); ++i)
        EXPECT_EQ(heard.pictures[i].link, i < fromPass ? 0 : serving) << heard.pictures[i].name.toStdString();
    ASSERT_TRUE(heard.underWay.has_value());
    EXPECT_EQ(heard.underWay->link, serving);
}

// Each of several links may have its share of the wait limit waiting to be
// decoded: one that came first and filled the limit while the worker was
// busy doesn't keep another from reading (the other's stream would fall
// ever further behind).
TEST_F(LiveSessionTest, ALinkAttachedLaterGetsItsShareOfTheWaitLimit) {
    PipePass pass(dir_ / "pass.kss");
    session->decodeFiles({pass.path()});
    ASSERT_TRUE(WaitFor([&] { return !heard.passes.empty(); }, 5000));

    constexpr qint64 kLimit = 2 << 20;
    constexpr int kMegabytes = 16;
    TncStandIn second;
    std::vector<KissLink*> links;
    for (TncStandIn* server : {&tnc, &second}) {
        ServePlan plan;
        plan.bytes = QByteArray(1 << 20, '\x55');  // no FEND: nothing to decode
        plan.repeat = kMegabytes;
        plan.pieces = {65536};
        server->Add(plan);
        ASSERT_TRUE(server->Listen());
        auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), server->Port());
        link->setWaitLimit(kLimit);
        links.push_back(Attach(std::move(link)));
        // Alone, the first link may fill the whole limit; the second then
        // reads its half all the same.
        ASSERT_TRUE(WaitFor([&] { return links.back()->bytes() >= static_cast<std::uint64_t>(kLimit) / links.size(); },
                            10000))
            << "link " << links.size() << " read " << links.back()->bytes() << " bytes";
    }
    pass.End();
    ASSERT_TRUE(WaitFor([&] { return ended == 2; }, 30000));
    for (KissLink* l : links) EXPECT_EQ(l->bytes(), static_cast<std::uint64_t>(kMegabytes) << 20);
}

}  // namespace
