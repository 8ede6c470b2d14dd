// A live link's recording is a new file, never one that stands at its name
// and never through a symbolic link; it reaches the disk while bytes come
// and at the end of every connection; a link that goes quiet says so; and a
// peer that vanishes without a word is found by keep-alive and tried again.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KissLink.h"
#include "LinkStatus.h"
#include "LiveSupport.h"
#include "TcpLink.h"
#include "TestSupport.h"
#include "TncStandIn.h"

using namespace testsupport;
using namespace livetest;
using standin::ServePlan;
using standin::TncStandIn;
using standin::WaitFor;

namespace fs = std::filesystem;

namespace {

// What the recording's flushes saw: the file's size at each.
std::vector<qint64> syncedSizes;
int failSyncsWith = 0;  // errno the stand-in flush fails with; 0: it works

int CountingSync(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    syncedSizes.push_back(st.st_size);
    if (failSyncsWith != 0) {
        errno = failSyncsWith;
        return -1;
    }
    return ::fdatasync(fd);
}

class LinkSafetyTest : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        syncedSizes.clear();
        failSyncsWith = 0;
        KissLink::syncFunction = &CountingSync;
        ASSERT_TRUE(standIn.Listen());
    }
    void TearDown() override {
        KissLink::syncFunction = &::fdatasync;
        DecoderTest::TearDown();
    }

    std::unique_ptr<TcpLink> MakeLink() {
        auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), standIn.Port());
        link->setRecordingFolder(QString::fromStdString(state.outputDir.string()));
        QObject::connect(link.get(), &KissLink::ended, [this] { ++ended; });
        QObject::connect(link.get(), &KissLink::writeFailed,
                         [this](const QString& path, const QString&) { failures.push_back(path.toStdString()); });
        return link;
    }

    TncStandIn standIn;
    int ended = 0;
    std::vector<std::string> failures;
};

// --- Never over a file, never through a link -------------------------------------

struct StandingCase {
    const char* name;
    bool chosen;    // --record FILE, or the default live-<time>Z.kss
    bool dangling;  // the link points to a file that does not exist (yet)
};

class RecordingNameTest : public LinkSafetyTest, public ::testing::WithParamInterface<StandingCase> {};

// Someone who may write into the output folder puts a symbolic link at the
// recording's name, pointing at a file of the user outside the folder: the
// file stays as it was (or is not made), the link stays, and the bytes go to
// the next free name.
TEST_P(RecordingNameTest, ALinkAtTheNameIsNeverWrittenThrough) {
    const StandingCase c = GetParam();
    const fs::path outside = dir_ / "outside" / "victim.txt";
    fs::create_directories(outside.parent_path());
    if (!c.dangling) WriteFile(outside, Text("the user's own file\n"));

    auto link = MakeLink();
    std::vector<fs::path> links;
    if (c.chosen) {
        const fs::path chosen = state.outputDir / "rec.kss";
        link->setRecordingFile(QString::fromStdString(chosen.string()));
        links.push_back(chosen);
    } else {
        // The default name is the time of the connection: links for the
        // seconds around now.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int s = -1; s <= 20; ++s)
            links.push_back(state.outputDir / KissLink::DefaultRecordingName(now.addSecs(s)).toStdString());
    }
    for (const auto& l : links) fs::create_symlink(outside, l);

    const Bytes sample = SampleBytes();
    standIn.Add({ToQt(sample)});
    link->start();
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 20000));

    if (c.dangling) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "a file was made through the link";
    } else {
        EXPECT_TRUE(ReadFile(outside) == Text("the user's own file\n"));
    }
    for (const auto& l : links) EXPECT_TRUE(fs::is_symlink(l)) << l;
    EXPECT_TRUE(failures.empty());
    const fs::path recording = link->recordingPath().toStdString();
    EXPECT_FALSE(fs::is_symlink(recording));
    EXPECT_EQ(recording.filename().string().find("-2.kss") + 6, recording.filename().string().size()) << recording;
    EXPECT_TRUE(ReadFile(recording) == sample);
}

INSTANTIATE_TEST_SUITE_P(Names, RecordingNameTest,
                         ::testing::Values(StandingCase{"ChosenToAFile", true, false},
                                           StandingCase{"ChosenDangling", true, true},
                                           StandingCase{"DefaultToAFile", false, false},
                                           StandingCase{"DefaultDangling", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An earlier run's recording under the chosen name is kept; this run's
// connections take the free names after it, in order.
TEST_F(LinkSafetyTest, AnEarlierRecordingIsKeptAndLaterConnectionsFollowIt) {
    const fs::path chosen = state.outputDir / "rec.kss";
    WriteFile(chosen, Text("an earlier pass"));
    WriteFile(state.outputDir / "rec-3.kss", Text("another one"));
    const Bytes first = Filled(3000, 1), second = Filled(2000, 2), third = Filled(1000, 3);
    standIn.Add({ToQt(first)});
    standIn.Add({ToQt(second)});
    standIn.Add({ToQt(third)});
    auto link = MakeLink();
    link->setRecordingFile(QString::fromStdString(chosen.string()));
    link->setRetry(true);
    std::vector<std::string> paths;
    QObject::connect(link.get(), &KissLink::connected,
                     [&](const QString& path) { paths.push_back(fs::path(path.toStdString()).filename()); });
    link->start();
    ASSERT_TRUE(WaitFor([&] { return link->bytes() == 6000 && link->phase() != KissLink::Phase::Connected; }, 20000));
    link->stop();
    EXPECT_EQ(paths, (std::vector<std::string>{"rec-2.kss", "rec-4.kss", "rec-5.kss"}));
    EXPECT_TRUE(ReadFile(chosen) == Text("an earlier pass"));
    EXPECT_TRUE(ReadFile(state.outputDir / "rec-3.kss") == Text("another one"));
    EXPECT_TRUE(ReadFile(state.outputDir / "rec-2.kss") == first);
    EXPECT_TRUE(ReadFile(state.outputDir / "rec-4.kss") == second);
    EXPECT_TRUE(ReadFile(state.outputDir / "rec-5.kss") == third);
}

// --- On the disk ------------------------------------------------------------------

// While the connection stays open the recording reaches the disk without
// waiting for its end, once a second at most rather than once per piece;
// at the end of the connection all of it does.
TEST_F(LinkSafetyTest, TheRecordingIsFlushedWhileBytesComeAndWhenTheConnectionEnds) {
    const Bytes sample = SampleBytes();
    ServePlan plan{ToQt(sample)};
    plan.pieces = {400};
    plan.gapMs = 10;
    plan.keepOpen = true;
    standIn.Add(plan);
    const int pieces = static_cast<int>((sample.size() + 399) / 400);
    auto link = MakeLink();
    link->start();

    const auto all = static_cast<qint64>(sample.size());
    ASSERT_TRUE(WaitFor([&] { return !syncedSizes.empty() && syncedSizes.back() == all; }, 20000))
        << "the open connection's recording was not flushed";
    EXPECT_EQ(link->phase(), KissLink::Phase::Connected);
    EXPECT_LT(static_cast<int>(syncedSizes.size()), pieces / 4) << "flushed per piece";

    // The end: flushed before the stream's end is told.
    std::size_t syncsAtEnd = 0;
    QObject::connect(link.get(), &KissLink::streamEnded, [&] { syncsAtEnd = syncedSizes.size(); });
    const std::size_t before = syncedSizes.size();
    standIn.DropAll();
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 10000));
    EXPECT_GT(syncsAtEnd, before);
    EXPECT_EQ(syncedSizes.back(), all);
    EXPECT_TRUE(ReadFile(link->recordingPath().toStdString()) == sample);
}

// Stopping the link flushes what it recorded, even bytes that came a moment
// before.
TEST_F(LinkSafetyTest, StoppingFlushesTheRecording) {
    ServePlan plan{ToQt(Filled(100000, 7))};
    plan.pieces = {1000};
    plan.gapMs = 1;
    standIn.Add(plan);
    auto link = MakeLink();
    QObject::connect(link.get(), &KissLink::received, [&] {
        if (link->bytes() >= 5000) link->stop();
    });
    link->start();
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 10000));
    ASSERT_FALSE(syncedSizes.empty());
    EXPECT_EQ(static_cast<std::uint64_t>(syncedSizes.back()), link->bytes());
    EXPECT_EQ(fs::file_size(link->recordingPath().toStdString()), link->bytes());
}

// A flush that fails (a disk that reports an error) is said once, with the
// recording's name.
TEST_F(LinkSafetyTest, AFailedFlushIsSaid) {
    failSyncsWith = EIO;
    ServePlan plan{ToQt(Filled(20000, 3))};
    plan.pieces = {1000};
    plan.gapMs = 5;
    standIn.Add(plan);
    auto link = MakeLink();
    link->start();
    ASSERT_TRUE(WaitFor([&] { return ended == 1; }, 20000));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], link->recordingPath().toStdString());
    EXPECT_TRUE(link->hadWriteFailure());
}

// --- A quiet link -----------------------------------------------------------------

// A peer that stops sending but keeps the connection: after the quiet
// period the link says how long nothing came, counts on while it lasts,
// and stops saying it as soon as bytes come again.
TEST_F(LinkSafetyTest, AQuietPeerIsSaidAndForgottenWhenBytesComeAgain) {
    const Bytes sample = SampleBytes();
    ServePlan plan{ToQt(sample)};
    plan.stallAt = 20000;
    plan.stallMs = 2500;
    plan.keepOpen = true;
    standIn.Add(plan);
    auto link = MakeLink();
    link->setQuietPeriod(1000);
    std::vector<qint64> notices;
    std::vector<std::uint64_t> bytesAtNotice;
    QObject::connect(link.get(), &KissLink::quiet, [&](qint64 ms) {
        notices.push_back(ms);
        bytesAtNotice.push_back(link->bytes());
    });
    link->start();

    // The stall.
    ASSERT_TRUE(WaitFor([&] { return !notices.empty(); }, 10000));
    EXPECT_GE(notices[0], 1000);
    EXPECT_EQ(bytesAtNotice[0], 20000u);
    const LinkReport quiet = link->report();
    EXPECT_GE(quiet.quietMs, 1000);
    EXPECT_EQ(LinkQuietText(quiet).left(22), QStringLiteral("nothing received for 1"));

    // Bytes again.
    ASSERT_TRUE(WaitFor([&] { return link->bytes() == sample.size(); }, 10000));
    EXPECT_EQ(link->report().quietMs, 0);
    EXPECT_TRUE(LinkQuietText(link->report()).isEmpty());

    // Then quiet for good: said after one period and again after two.
    const std::size_t stallNotices = notices.size();
    ASSERT_TRUE(WaitFor([&] { return notices.size() >= stallNotices + 2; }, 10000));
    EXPECT_GE(notices[stallNotices], 1000);
    EXPECT_GE(notices[stallNotices + 1], 2000);
    EXPECT_GT(notices[stallNotices + 1], notices[stallNotices]);
    EXPECT_EQ(link->phase(), KissLink::Phase::Connected);
    link->stop();
    EXPECT_EQ(link->report().quietMs, 0);
}

TEST(LinkStatusText, SaysHowLongNothingCame) {
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {1500, "nothing received for 1 s"},
        {59999, "nothing received for 59 s"},
        {120000, "nothing received for 2 min"},
        {125400, "nothing received for 2 min 5 s"},
        {3600000 + 61000, "nothing received for 1 h 1 min"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuietText(c.ms), QString::fromLatin1(c.text)) << c.ms;

    LinkReport report;
    report.quietMs = 5000;
    EXPECT_TRUE(LinkQuietText(report).isEmpty()) << "an idle link is not quiet";
    report.phase = LinkReport::Phase::Connected;
    EXPECT_EQ(LinkQuietText(report), QStringLiteral("nothing received for 5 s"));
}

TEST_F(LinkSafetyTest, TheQuietPeriodComesFromTheSettings) {
    QSettings settings(QString::fromStdString((dir_ / "settings.ini").string()), QSettings::IniFormat);
    EXPECT_EQ(QuietPeriodSetting(settings), KissLink::kDefaultQuietMs);
    const struct {
        const char* value;
        int ms;
    } cases[] = {{"30", 30000}, {"0", 0}, {"-5", KissLink::kDefaultQuietMs}, {"soon", KissLink::kDefaultQuietMs}};
    for (const auto& c : cases) {
        settings.setValue(QLatin1String(kQuietPeriodKey), QString::fromLatin1(c.value));
        EXPECT_EQ(QuietPeriodSetting(settings), c.ms) << c.value;
    }
}

// --- A peer gone without a word -----------------------------------------------------

int SocketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

// Keep-alive is on for every connection, timed to find a dead peer in
// about a minute.
TEST_F(LinkSafetyTest, KeepAliveIsOnWithAMinutesTiming) {
    ServePlan plan{ToQt(Filled(100, 1))};
    plan.keepOpen = true;
    standIn.Add(plan);
    auto link = MakeLink();
    link->start();
    ASSERT_TRUE(WaitFor([&] { return link->bytes() == 100; }, 10000));
    auto* socket = link->findChild<QTcpSocket*>();
    ASSERT_NE(socket, nullptr);
    const int fd = static_cast<int>(socket->socketDescriptor());
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_EQ(idle, TcpLink::kKeepAliveIdleS);
    EXPECT_EQ(interval, TcpLink::kKeepAliveIntervalS);
    EXPECT_EQ(probes, TcpLink::kKeepAliveProbes);
    EXPECT_LE(idle + interval * probes, 90);
}

// The peer's socket vanishes without FIN or RST, as when its machine loses
// power: TCP repair mode lets a socket be closed without a word (it needs
// CAP_NET_ADMIN, which root has). Nothing more arrives and the link never
// sends; keep-alive's probe finds the connection gone, and the link drops
// it and connects again.
TEST_F(LinkSafetyTest, APeerGoneWithoutAWordIsFoundByKeepAliveAndTriedAgain) {
    standIn.StopListening();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const Bytes sample = SampleBytes();
    int accepted = 0;
    bool silent = false;
    std::string repairError;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            if (++accepted > 1) continue;  // the second connection: kept open, quiet
            s->write(ToQt(sample));
            while (s->bytesToWrite() > 0) s->waitForBytesWritten(1000);
            const int fd = static_cast<int>(s->socketDescriptor());
            // Until the link's system has acknowledged every byte.
            int unacked = 1;
            for (int i = 0; i < 500 && unacked > 0; ++i) {
                ::ioctl(fd, SIOCOUTQ, &unacked);
                if (unacked > 0) ::usleep(2000);
            }
            const int on = 1;
            if (::setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) repairError = std::strerror(errno);
            silent = repairError.empty();
            s->abort();  // in repair mode: closed without a segment sent
        }
    });
    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), server.serverPort());
    link->setRecordingFolder(QString::fromStdString(state.outputDir.string()));
    link->setKeepAlive(1, 1, 2);
    link->setRetry(true);
    std::vector<QString> reasons;
    std::vector<bool> failedEnds;  // a timeout is a failure, not a close
    QObject::connect(link.get(), &KissLink::disconnected, [&](const QString& reason, const QDateTime&) {
        reasons.push_back(reason);
        failedEnds.push_back(link->endedByFailure());
    });
    link->start();
    ASSERT_TRUE(WaitFor([&] { return silent || !repairError.empty(); }, 10000));
    ASSERT_TRUE(repairError.empty()) << "TCP_REPAIR: " << repairError << " (the test needs CAP_NET_ADMIN)";
    ASSERT_TRUE(WaitFor([&] { return accepted == 2; }, 20000)) << "the silent peer was not noticed";
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(failedEnds, std::vector<bool>{true}) << reasons[0].toStdString();
    EXPECT_EQ(link->connections(), 2);
    link->stop();
    // The first connection's recording holds the sample; the second one
    // brought nothing and left no empty recording.
    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(fs::file_size(recordings[0]), sample.size());
}

}  // namespace

namespace {

// A connection that is refused is no connection: no recording is made, and
// the waits between tries grow.
TEST_F(LinkSafetyTest, ARefusedConnectionMakesNoRecording) {
    const quint16 port = standIn.Port();
    standIn.StopListening();
    auto link = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), port);
    link->setRecordingFolder(QString::fromStdString(state.outputDir.string()));
    int connected = 0;
    std::vector<QDateTime> tries;
    QObject::connect(link.get(), &KissLink::connected, [&] { ++connected; });
    QObject::connect(link.get(), &KissLink::disconnected,
                     [&](const QString&, const QDateTime& next) { tries.push_back(next); });
    link->setRetry(true);
    link->start();
    ASSERT_TRUE(WaitFor([&] { return tries.size() >= 2; }, 10000));
    link->stop();
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(link->connections(), 0);
    EXPECT_TRUE(Recordings(state.outputDir).empty());
    EXPECT_GE(tries[1].toMSecsSinceEpoch() - tries[0].toMSecsSinceEpoch(), 1500) << "the waits did not grow";
}

}  // namespace
