// kss-decode --connect run as a user would, against the loopback TNC
// stand-in and against a real peer (gr-satellites serving KISS over TCP);
// several --connect at once, each TNC a station hearing one transmission.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderLock.h"
#include "LiveSupport.h"
#include "SessionSupport.h"
#include "TestSupport.h"
#include "TncStandIn.h"
#include "TwoStations.h"
#include "Utf8.h"

using testsupport::Bytes;
using namespace livetest;
using namespace standin;

namespace {

// kss-decode as a child process, with what it printed so far.
class Tool {
public:
    // `fileSizeLimit` > 0 lets the child write files of at most that many
    // bytes: writes past it fail with EFBIG, as on a full disk, for root too.
    explicit Tool(const QStringList& args, rlim_t fileSizeLimit = 0,
                  const QString& program = QStringLiteral(KSS_DECODE_PATH)) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { err += process.readAllStandardError(); });
        if (fileSizeLimit > 0) {
            process.setChildProcessModifier([fileSizeLimit] {
                ::signal(SIGXFSZ, SIG_IGN);  // else a write past the limit ends the process
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        process.start(program, args);
    }
    ~Tool() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool WaitForError(const char* text, int ms) {
        return WaitFor([&] { return err.contains(text) || process.state() == QProcess::NotRunning; }, ms) &&
               err.contains(text);
    }
    // The exit status, or -1 when it did not end in time or crashed.
    int Finish(int ms) {
        if (!WaitFor([&] { return process.state() == QProcess::NotRunning; }, ms)) return -1;
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    void Signal(int signal) { ::kill(static_cast<pid_t>(process.processId()), signal); }
    QList<QByteArray> Lines() const {
        QList<QByteArray> lines = out.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

class KssDecodeLiveTest : public testsupport::DecoderTest {
protected:
    QString Out() const { return QString::fromStdString(state.outputDir.string()); }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(tnc.Port()); }
    TncStandIn tnc;
};

// The TNC serves the sample and the tool is expected to print one JSON line per picture while
// bytes still arrive, then to leave a recording and an output folder that match a replay of the
// sample file.
TEST_F(KssDecodeLiveTest, PrintsOneJsonLinePerPictureAsItHappensAndDecodesLikeTheFile) {
    const Bytes sample = SampleBytes();
    ServePlan plan;
    plan.bytes = ToQt(sample);
    // Served in 512-byte pieces with a 1500 ms stall at half the sample, so pictures from the
    // first half must be printed before the second half exists.
    plan.pieces = {512};
    plan.stallAt = static_cast<qint64>(sample.size() / 2);
    plan.stallMs = 1500;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());

    Tool tool({QStringLiteral("--connect"), Address(), QStringLiteral("--out"), Out(), QStringLiteral("--json")});
    // While the TNC stalls half way, the pictures so far are already out.
    ASSERT_TRUE(WaitFor([&] { return tool.Lines().size() >= 3; }, 10000)) << tool.err.toStdString();
    // Still running right after the third line shows those lines came out during the stall, not at
    // the end of the connection.
    EXPECT_EQ(tool.process.state(), QProcess::Running);
    ASSERT_EQ(tool.Finish(20000), 0) << tool.err.toStdString();

    const auto lines = tool.Lines();
    ASSERT_EQ(lines.size(), 15);  // the sample's 6 icons and 9 thumbnails
    for (const QByteArray& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString name = o.value(QStringLiteral("name")).toString();
        // The kind must follow the name: a name starting with icon_ is an icon, and any other name
        // is a thumbnail.
        EXPECT_TRUE(o.value(QStringLiteral("kind")).toString() ==
                    (name.startsWith(QStringLiteral("icon_")) ? QStringLiteral("icon") : QStringLiteral("thumbnail")))
            << line.toStdString();
        // The path is the --out folder joined to the name with a slash, exactly as given on the
        // command line.
        EXPECT_EQ(o.value(QStringLiteral("path")).toString(), Out() + QStringLiteral("/") + name);
        EXPECT_TRUE(QFile::exists(o.value(QStringLiteral("path")).toString()));
    }
    // Icons are numbered from 1, and the sample's first picture is an icon.
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("name")).toString(),
              QStringLiteral("icon_1.bmp"));

    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    // The recording holds byte for byte what the TNC sent, so it can be replayed later as a file.
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == sample);
    Module1::DecoderState replay;
    // Replaying the sample file into a separate folder must give the same files as the live
    // session.
    Replay(replay, dir_ / "replay", {{KSS_SAMPLE_PATH}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
}

class KssDecodeSignal : public KssDecodeLiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(KssDecodeSignal, EndsCleanlyFinishingTheOpenFrame) {
    const Bytes icon = testsupport::IconFrame(testsupport::Filled(64, 9));
    // The icon frame is sent with all but its last byte, so a frame is still open when the signal
    // arrives.
    const Bytes stream = testsupport::Concat({testsupport::DescriptionFrame("first"), Bytes(icon.begin(), icon.end() - 1)});
    ServePlan plan;
    plan.bytes = ToQt(stream);
    // keepOpen leaves the connection up after the bytes, so only the signal can end the session.
    plan.keepOpen = true;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());

    Tool tool({QStringLiteral("--connect"), Address(), QStringLiteral("--out"), Out()});
    ASSERT_TRUE(tool.WaitForError("connected", 10000)) << tool.err.toStdString();
    // 300 ms for the tool to read and record what was served before it is signalled.
    Pump(300);
    tool.Signal(GetParam());
    // Both SIGINT and SIGTERM must end the run with status 0, not with a crash or a signal death,
    // which Finish reports as -1.
    ASSERT_EQ(tool.Finish(10000), 0) << tool.err.toStdString();
    // The open icon is finished and printed as the one line, and its file holds the whole picture.
    EXPECT_EQ(tool.Lines(), QList<QByteArray>{QByteArray(Out().toUtf8() + "/icon_1.bmp")});
    EXPECT_EQ(Output("icon_1.bmp"), testsupport::Filled(64, 9));
    EXPECT_EQ(Output(std::string(Module1::kDescriptionIndexName)), testsupport::Text(" | first\r\n"));
    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    // The recording keeps the unfinished frame as it came, so a replay sees the same bytes.
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == stream);
}

// Names each instance by its signal so a failure reads as KssDecodeSignal/SIGINT rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Signals, KssDecodeSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

struct StatusCase {
    const char* name;
    std::vector<const char*> args;  // "@" stands for the stand-in's address
    int status;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class KssDecodeLiveStatus : public KssDecodeLiveTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(KssDecodeLiveStatus, ExitStatus) {
    ServePlan plan;
    plan.bytes = ToQt(SampleBytes());
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    QStringList args;
    // Arguments are copied as given, except "@", which becomes this test's TNC address.
    for (const char* a : GetParam().args) args << (std::string(a) == "@" ? Address() : QString::fromUtf8(a));
    if (std::string(GetParam().name) == "NobodyListening") tnc.StopListening();
    // The sample's pictures are far smaller than its recording: only the
    // recording outgrows the limit.
    const rlim_t limit = std::string(GetParam().name) == "RecordingOnAFullDisk" ? 20000 : 0;
    // Another program writing the output folder: nothing is written there.
    Module1::FolderLock other;
    // Only this case holds the lock; the other cases leave the folder free.
    const bool taken = std::string(GetParam().name) == "AnotherProgramWritesTheFolder";
    if (taken) {
        // The lock is taken before the tool starts, so the tool finds the folder already in use.
        ASSERT_EQ(other.Take(state.outputDir), 0);
    }
    // `args <<` appends to args in place; the limit is 0, meaning no file size limit, except in
    // the full-disk case.
    Tool tool(args << QStringLiteral("--out") << Out(), limit);
    EXPECT_EQ(tool.Finish(20000), GetParam().status) << tool.err.toStdString();
    if (taken) {
        // The tool must say the folder is in use with its own message.
        EXPECT_NE(tool.err.indexOf(Module1::kFolderInUse.data()), -1) << tool.err.toStdString();
        // Nothing at all was written into the folder, not even a recording.
        EXPECT_TRUE(std::filesystem::is_empty(state.outputDir));
    }
    // A full disk is said with its cause.
    if (limit > 0) {
        // The cause is the system's text for EFBIG, so the message shows errno was kept up to
        // where it is printed.
        EXPECT_NE(tool.err.indexOf(": File too large\n"), -1) << tool.err.toStdString();
    }
}

// The cases pin the statuses: 0 for a decoded session, 1 when writing output fails, 2 for usage
// errors found before connecting, and 3 when the TNC cannot be reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, KssDecodeLiveStatus,
    ::testing::Values(StatusCase{"Decoded", {"--connect", "@"}, 0},
                      StatusCase{"NobodyListening", {"--connect", "@"}, 3},
                      StatusCase{"RecordingOnAFullDisk", {"--connect", "@"}, 1},
                      StatusCase{"AnotherProgramWritesTheFolder", {"--connect", "@"}, 1},
                      StatusCase{"NoAddress", {"--connect"}, 2},
                      StatusCase{"NoPort", {"--connect", "127.0.0.1"}, 2},
                      StatusCase{"PortZero", {"--connect", "127.0.0.1:0"}, 2},
                      StatusCase{"PortTooLarge", {"--connect", "127.0.0.1:65536"}, 2},
                      StatusCase{"WithRecordings", {"--connect", "@", "x.kss"}, 2},
                      StatusCase{"UnknownOption", {"--connect", "@", "--fast"}, 2},
                      StatusCase{"BaudWithTcp", {"--connect", "@", "--baud", "9600"}, 2},
                      StatusCase{"BaudNotANumber", {"--connect", "/dev/ttyUSB9", "--baud", "fast"}, 2},
                      StatusCase{"NoSuchSerialDevice", {"--connect", "/nonexistent/ttyUSB0"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The first connection is dropped after one icon, and the second serves another icon; --retry must
// reconnect and stay up until a signal.
TEST_F(KssDecodeLiveTest, RetryReconnectsIntoNumberedRecordingsUntilASignal) {
    const Bytes first = testsupport::IconFrame(testsupport::Filled(10, 1));
    const Bytes second = testsupport::IconFrame(testsupport::Filled(10, 2));
    ServePlan a;
    a.bytes = ToQt(first);
    a.drop = true;
    tnc.Add(a);
    ServePlan b;
    b.bytes = ToQt(second);
    tnc.Add(b);
    ASSERT_TRUE(tnc.Listen());
    const QString record = QString::fromStdString((dir_ / "rec.kss").string());

    Tool tool({QStringLiteral("--connect"), Address(), QStringLiteral("--out"), Out(), QStringLiteral("--record"), record,
               QStringLiteral("--retry")});
    // Two lines, one per icon, mean the second connection was made and decoded.
    ASSERT_TRUE(WaitFor([&] { return tool.Lines().size() == 2; }, 10000)) << tool.err.toStdString();
    EXPECT_EQ(tool.process.state(), QProcess::Running) << "--retry ended with the connection";
    tool.Signal(SIGTERM);
    ASSERT_EQ(tool.Finish(10000), 0) << tool.err.toStdString();
    // The first connection records under the given name.
    EXPECT_TRUE(testsupport::ReadFile(dir_ / "rec.kss") == first);
    // The second connection gets -2 before the extension, so a reconnect never overwrites the
    // first recording.
    EXPECT_TRUE(testsupport::ReadFile(dir_ / "rec-2.kss") == second);
    // Icon numbering goes on across connections: the second icon is icon_2, not a second icon_1.
    EXPECT_EQ(Output("icon_2.bmp"), testsupport::Filled(10, 2));
}

// A live session into a folder whose name is not UTF-8, recording under a
// chosen name that is not either: every file lands under exactly the bytes
// given, and what is printed shows the odd byte as \xE9.
TEST_F(KssDecodeLiveTest, AFolderNamedWithALatin1ByteGetsEveryFile) {
    const Bytes sample = SampleBytes();
    ServePlan plan;
    plan.bytes = ToQt(sample);
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    // Arguments reach the program as bytes through the shell's printf, not
    // through text.
    const std::filesystem::path out = dir_ / "live\xE9";
    // The script runs with $0 as the kss-decode path, $1 as the folder to cd into and $2 as the
    // address; printf's octal \351 makes the 0xE9 byte, so no argument goes through QString.
    Tool tool({QStringLiteral("-c"),
               QStringLiteral("cd \"$1\" && exec \"$0\" --connect \"$2\" --out \"$(printf 'live\\351')\" "
                              "--record \"$(printf 'pass\\351.kss')\""),
               QStringLiteral(KSS_DECODE_PATH), QString::fromStdString(dir_.string()), Address()},
              0, QStringLiteral("/bin/sh"));
    // The run starts from dir_, so the relative --out and --record names land inside it.
    ASSERT_EQ(tool.Finish(20000), 0) << tool.err.toStdString();
    EXPECT_TRUE(testsupport::ReadFile(dir_ / "pass\xE9.kss") == sample) << "the recording is not under its name";
    // No file may exist under the name with 0xE9 turned into U+FFFD, which would show the name
    // went through text conversion.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pass\xEF\xBF\xBD.kss"));
    const auto lines = tool.Lines();
    ASSERT_EQ(lines.size(), 15);
    // ShownName gives the printable form of the folder, with the odd byte written as \xE9; every
    // printed path must start with it.
    const std::string shownOut = Module1::ShownName(out.native());
    for (const QByteArray& line : lines) {
        ASSERT_TRUE(line.startsWith(QByteArray::fromStdString(shownOut + "/"))) << line.toStdString();
        // The part after the shown folder and its slash is the file name, which must exist inside
        // the real byte-named folder.
        const std::string name = line.mid(static_cast<qsizetype>(shownOut.size()) + 1).toStdString();
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    }
    // The recording's message shows its path in the same printable form.
    EXPECT_NE(tool.err.indexOf("recording into " + Module1::ShownName(dir_.native()) + "/pass\\xE9.kss"), -1)
        << tool.err.toStdString();
    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{KSS_SAMPLE_PATH}});
    // The live output, under the byte-named folder, matches a replay of the sample.
    ExpectSameOutput(out, dir_ / "replay");
}

// On a full disk only pictures whose file is on disk are printed; the
// others are failures that name their cause, and the run ends with 1.
TEST_F(KssDecodeLiveTest, AFullDiskPrintsOnlyPicturesOnDisk) {
    // 30 icons; every third (i = 0, 3, …, 27) holds 1000 bytes and the rest 3000, so under a
    // 2048-byte file limit 10 fit and 20 fail.
    Bytes stream;
    for (int i = 0; i < 30; ++i) {
        const Bytes icon = testsupport::IconFrame(testsupport::Filled(i % 3 == 0 ? 1000 : 3000, static_cast<std::uint8_t>(i)));
        stream.insert(stream.end(), icon.begin(), icon.end());
    }
    ServePlan plan;
    plan.bytes = ToQt(stream);
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    // 2048 is the per-file limit passed to setrlimit in the child.
    Tool tool({QStringLiteral("--connect"), Address(), QStringLiteral("--out"), Out(), QStringLiteral("--json")}, 2048);
    // Failed writes make the run end with status 1 even though the connection itself went well.
    EXPECT_EQ(tool.Finish(20000), 1) << tool.err.toStdString();
    const auto lines = tool.Lines();
    // Only the 10 small icons are printed.
    EXPECT_EQ(lines.size(), 10);
    for (const QByteArray& line : lines) {
        const QString path = QJsonDocument::fromJson(line).object().value(QStringLiteral("path")).toString();
        // Each printed path is a file that exists, so no failed picture is printed.
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // Each of the 20 large icons is named once in the error output.
    EXPECT_EQ(tool.err.count("icon_"), 20) << tool.err.toStdString();
    // i = 1 is the first large icon and is numbered icon_2, so its failure must name the file and
    // give EFBIG's text.
    EXPECT_NE(tool.err.indexOf("/icon_2.bmp: File too large\n"), -1) << tool.err.toStdString();
    // "Unknown error" would mean the cause was lost before it was printed.
    EXPECT_EQ(tool.err.indexOf("Unknown error"), -1) << tool.err.toStdString();
}

// A serial TNC: a pseudo-terminal pair, fed the sample, then unplugged.
TEST_F(KssDecodeLiveTest, SerialDeviceDecodesLikeTheFileUntilItGoesAway) {
    // A pseudo-terminal pair stands in for the serial device.
    sessiontest::SerialStandIn serial(dir_);
    // Plug must succeed before the device path is given to the tool.
    ASSERT_TRUE(serial.Plug());
    Tool tool({QStringLiteral("--connect"), serial.device(), QStringLiteral("--baud"), QStringLiteral("57600"),
               QStringLiteral("--out"), Out(), QStringLiteral("--json")});
    ASSERT_TRUE(tool.WaitForError("connected", 10000)) << tool.err.toStdString();
    // The connect message must echo the baud rate given with --baud.
    EXPECT_NE(tool.err.indexOf("at 57600 baud"), -1) << tool.err.toStdString();
    const Bytes sample = SampleBytes();
    // The sample goes out in 700-byte pieces only after the tool reports connected.
    serial.Serve(ToQt(sample), {700}, 1);
    ASSERT_TRUE(WaitFor([&] { return tool.Lines().size() == 15; }, 20000)) << tool.err.toStdString();
    serial.Join();
    // 300 ms for the tool to write the last bytes it read into its recording before the device
    // goes away.
    Pump(300);  // the last bytes are in the recording
    // Unplugging is how the serial link ends; the tool must then finish with status 0, as a TCP
    // session does when its peer closes.
    serial.Unplug();
    ASSERT_EQ(tool.Finish(10000), 0) << tool.err.toStdString();

    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_TRUE(testsupport::ReadFile(recordings[0]) == sample);
    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{KSS_SAMPLE_PATH}});
    ExpectSameOutput(state.outputDir, dir_ / "replay");
}

// --- Several TNCs at once -------------------------------------------------------

using namespace twostations;

// One transmission heard by two stations, each losing what the other has:
// every picture is printed once and written whole.
struct TwoTncCase {
    const char* name;
    bool secondSerial;  // the second TNC on a serial port (a pseudo-terminal pair), else over TCP
};

void PrintTo(const TwoTncCase& c, std::ostream* os) { *os << c.name; }

class KssDecodeTwoTncs : public KssDecodeLiveTest, public ::testing::WithParamInterface<TwoTncCase> {};

TEST_P(KssDecodeTwoTncs, EveryPictureOncePrintedAndWhole) {
    // Each station loses a different set of frames, so neither stream alone holds every picture
    // whole.
    const Losses first{{{kT2.id, {3, 4}}, {kT1.id, {6}}}, {1}};
    const Losses second{{{kT2.id, {9, 10}}, {kT3.id, {2}}}, {2}};
    const Bytes firstBytes = Station(first), secondBytes = Station(second);
    ServePlan plan;
    plan.bytes = ToQt(firstBytes);
    // 300-byte pieces 1 ms apart spread the first link over time, so its bytes interleave with the
    // second link's.
    plan.pieces = {300};
    plan.gapMs = 1;
    tnc.Add(plan);
    ASSERT_TRUE(tnc.Listen());
    TncStandIn other;
    sessiontest::SerialStandIn serial(dir_);
    QString secondTnc;
    if (GetParam().secondSerial) {
        ASSERT_TRUE(serial.Plug());
        secondTnc = serial.device();
    } else {
        // The copy keeps gapMs from the first plan; only the bytes and the 211-byte piece size
        // differ.
        ServePlan p = plan;
        p.bytes = ToQt(secondBytes);
        p.pieces = {211};
        other.Add(p);
        ASSERT_TRUE(other.Listen());
        secondTnc = QStringLiteral("127.0.0.1:%1").arg(other.Port());
    }

    Tool tool({QStringLiteral("--connect"), Address(), QStringLiteral("--connect"), secondTnc, QStringLiteral("--out"),
               Out()});
    if (GetParam().secondSerial) {
        // The serial bytes are served only once the tool has reported both links connected.
        ASSERT_TRUE(WaitFor([&] { return tool.err.count("connected") == 2; }, 10000)) << tool.err.toStdString();
        serial.Serve(ToQt(secondBytes), {256}, 1);
        // The serial link ends when its device goes away, once everything
        // sent is in its recording (written as it comes).
        const auto received = [&] {
            for (const std::string& r : Recordings(state.outputDir))
                if (std::filesystem::file_size(r) == secondBytes.size()) return true;
            return false;
        };
        // Unplugging before everything is written and recorded would cut the second station's
        // stream short.
        ASSERT_TRUE(WaitFor([&] { return serial.Written() && received(); }, 20000)) << tool.err.toStdString();
        serial.Join();
        serial.Unplug();
    }
    // Both links end with their peers (TCP close or unplug), and the run must then end with 0.
    ASSERT_EQ(tool.Finish(20000), 0) << tool.err.toStdString();

    // One line per picture, each once: the four icons (icon A twice, as
    // sent) and the three thumbnails.
    QList<QByteArray> lines = tool.Lines();
    // The two links race, so the order of lines is not fixed; the comparison is of sorted lists.
    std::sort(lines.begin(), lines.end());
    QList<QByteArray> expected;
    for (const char* name : {"icon_1.bmp", "icon_2.bmp", "icon_3.bmp", "icon_4.bmp"})
        expected << (Out() + QStringLiteral("/") + QString::fromLatin1(name)).toUtf8();
    for (const Thumb* t : {&kT1, &kT2, &kT3})
        expected << (Out() + QStringLiteral("/") + QString::fromStdString(t->Name())).toUtf8();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << tool.out.toStdString();

    // The icons numbered in the order the links brought them.
    std::vector<Bytes> icons, sent{kIconA, kIconA, kIconB, kIconC};
    // Icon numbers follow arrival order across both links, so the four files are compared with the
    // sent icons as sorted lists.
    for (int i = 1; i <= 4; ++i) icons.push_back(Output("icon_" + std::to_string(i) + ".bmp"));
    std::sort(icons.begin(), icons.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(icons == sent);
    // Each thumbnail is written whole even though each station lost parts of some of them.
    for (const Thumb* t : {&kT1, &kT2, &kT3}) EXPECT_EQ(Output(t->Name()), t->Written()) << t->Name();
    // The description index lists the three thumbnails in kT1, kT2, kT3 order.
    EXPECT_EQ(Output(std::string(Module1::kDescriptionIndexName)),
              testsupport::Text(kT1.Name() + " | first\r\n" + kT2.Name() + " | second\r\n" + kT3.Name() +
                                " | third\r\n"));

    // Each link's own recording and summary line, then one for all.
    const auto recordings = Recordings(state.outputDir);
    // One recording per link, each holding only that link's bytes.
    ASSERT_EQ(recordings.size(), 2u);
    // Builds a link's expected summary line from its peer name, the frames and pictures its losses
    // left, and its byte count.
    const auto summary = [](const QString& peer, const Losses& lost, std::size_t bytes) {
        return "kss-decode: " + peer.toStdString() + ": " + std::to_string(FramesHeard(lost)) + " frames, " +
               std::to_string(bytes) + " bytes, " + std::to_string(PicturesHeard(lost)) + " pictures in 1 connection\n";
    };
    // With no --baud given, the serial peer is expected to be shown at 9600 baud.
    const QString secondPeer = GetParam().secondSerial ? serial.device() + QStringLiteral(" at 9600 baud") : secondTnc;
    EXPECT_NE(tool.err.indexOf(summary(Address(), first, firstBytes.size())), -1) << tool.err.toStdString();
    EXPECT_NE(tool.err.indexOf(summary(secondPeer, second, secondBytes.size())), -1) << tool.err.toStdString();
    // The closing line sums the frames and bytes of both links.
    EXPECT_NE(tool.err.indexOf("kss-decode: in all: " + std::to_string(FramesHeard(first) + FramesHeard(second)) +
                               " frames, " + std::to_string(firstBytes.size() + secondBytes.size()) +
                               " bytes in 2 connections\n"),
              -1)
        << tool.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, KssDecodeTwoTncs,
                         ::testing::Values(TwoTncCase{"TcpAndTcp", false}, TwoTncCase{"TcpAndSerial", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Usage errors with several --connect: said, with status 2, before anything
// connects. "@" stands for the stand-in's address.
struct SeveralUsageCase {
    const char* name;
    std::vector<const char*> args;
    const char* message;  // after "kss-decode: "; "@" as in args
};

void PrintTo(const SeveralUsageCase& c, std::ostream* os) { *os << c.name; }

class KssDecodeSeveralUsage : public KssDecodeLiveTest, public ::testing::WithParamInterface<SeveralUsageCase> {};

TEST_P(KssDecodeSeveralUsage, SaysWhatIsWrong) {
    ASSERT_TRUE(tnc.Listen());
    // Replaces every "@" in an argument or message with this test's address.
    const auto fill = [&](const char* a) {
        return QString::fromUtf8(a).replace(QStringLiteral("@"), Address());
    };
    QStringList args{QStringLiteral("--out"), Out()};
    for (const char* a : GetParam().args) args << fill(a);
    Tool tool(args);
    EXPECT_EQ(tool.Finish(10000), 2) << tool.err.toStdString();
    // The message must be the first line of stderr, before any other output.
    EXPECT_TRUE(tool.err.startsWith(("kss-decode: " + fill(GetParam().message) + "\n").toUtf8()))
        << tool.err.toStdString();
    // The usage text for several --connect follows the message.
    EXPECT_NE(tool.err.indexOf("--connect TNC --connect TNC"), -1) << "the live help follows";
    // Zero connections shows the arguments were checked before any link was opened.
    EXPECT_EQ(tnc.Connections(), 0);
    // Nothing goes to stdout on a usage error.
    EXPECT_TRUE(tool.out.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KssDecodeSeveralUsage,
    ::testing::Values(
        SeveralUsageCase{"SameTcpTnc", {"--connect", "@", "--connect", "@"}, "--connect @ given twice"},
        SeveralUsageCase{"SameTcpTncAmongOthers",
                         {"--connect", "@", "--connect", "/dev/ttyUSB9", "--connect", "@"},
                         "--connect @ given twice"},
        SeveralUsageCase{"SameDevice",
                         {"--connect", "/dev/ttyUSB9", "--connect", "/dev/ttyUSB9"},
                         "--connect /dev/ttyUSB9 given twice"},
        SeveralUsageCase{"BaudWithoutSerialDevice",
                         {"--connect", "@", "--connect", "127.0.0.1:1", "--baud", "9600"},
                         "--baud goes with a serial device"},
        SeveralUsageCase{"SecondWithoutTnc", {"--connect", "@", "--connect"}, "--connect needs HOST:PORT or a device"},
        SeveralUsageCase{"SecondWithPortZero",
                         {"--connect", "@", "--connect", "127.0.0.1:0"},
                         "--connect needs HOST:PORT with a port 1-65535, or a device path, not 127.0.0.1:0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The exit status with two TCP TNCs, each serving, refusing (nobody
// listens) or resetting the connection as it comes.
enum class Tnc { Serves, Refuses, Resets };

// Takes every connection and resets it at once (SO_LINGER 0: the close
// sends RST).
class ResettingPeer : public QObject {
public:
    // Every pending connection is taken and reset in the same handler, so a client sees its
    // connect succeed and then a reset.
    ResettingPeer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // Linger on with a timeout of 0 makes the close drop the connection with RST
                // instead of an orderly FIN.
                const linger reset{1, 0};
                ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                // abort closes the socket at once, discarding anything pending, so the zero linger
                // takes effect.
                socket->abort();
                // deleteLater, because the socket is released while the server's signal is still
                // being handled.
                socket->deleteLater();
            }
        });
    }
    // Listens on loopback at a port the system picks; Port() is read after this succeeds.
    bool Listen() { return server_.listen(QHostAddress::LocalHost); }
    quint16 Port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

struct SeveralStatusCase {
    const char* name;
    Tnc first, second;
    int status;
};

void PrintTo(const SeveralStatusCase& c, std::ostream* os) { *os << c.name; }

class KssDecodeSeveralStatus : public KssDecodeLiveTest, public ::testing::WithParamInterface<SeveralStatusCase> {};

TEST_P(KssDecodeSeveralStatus, ExitStatus) {
    TncStandIn other;
    // One resetting peer per position, so two resetting TNCs get distinct ports; i picks the slot.
    ResettingPeer resetting[2];
    QStringList args;
    int i = 0;
    for (const auto& [server, kind] : {std::pair{&tnc, GetParam().first}, std::pair{&other, GetParam().second}}) {
        quint16 port = 0;
        if (kind == Tnc::Resets) {
            ASSERT_TRUE(resetting[i].Listen());
            port = resetting[i].Port();
        } else {
            ServePlan plan;
            plan.bytes = ToQt(SampleBytes());
            server->Add(plan);
            ASSERT_TRUE(server->Listen());
            port = server->Port();
            // A port first bound and then released, so a connect there is refused, as when nobody
            // listens.
            if (kind == Tnc::Refuses) server->StopListening();
        }
        args << QStringLiteral("--connect") << QStringLiteral("127.0.0.1:%1").arg(port);
        ++i;
    }
    Tool tool(args << QStringLiteral("--out") << Out());
    EXPECT_EQ(tool.Finish(20000), GetParam().status) << tool.err.toStdString();
}

// As the cases expect: 0 when both serve, 3 when neither can be reached, and 4 when at least one
// link was refused or reset.
INSTANTIATE_TEST_SUITE_P(Cases, KssDecodeSeveralStatus,
                         ::testing::Values(SeveralStatusCase{"BothServe", Tnc::Serves, Tnc::Serves, 0},
                                           SeveralStatusCase{"NeitherListens", Tnc::Refuses, Tnc::Refuses, 3},
                                           SeveralStatusCase{"OneListens", Tnc::Refuses, Tnc::Serves, 4},
                                           SeveralStatusCase{"OneResets", Tnc::Serves, Tnc::Resets, 4},
                                           SeveralStatusCase{"BothReset", Tnc::Resets, Tnc::Resets, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The real peer ------------------------------------------------------------

// A satellite of our own for gr_satellites: its frames go to a sink that
// does nothing with them; the KISS server hands them on.
constexpr const char* kSatYml =
    "name: KELVORA-TEST\n"
    "norad: 99999\n"
    "data:\n"
    "  &tlm Telemetry:\n"
    "    unknown\n"
    "transmitters:\n"
    "  1k2 FSK downlink:\n"
    "    frequency: 435.000e+6\n"
    "    modulation: FSK\n"
    "    baudrate: 1200\n"
    "    framing: AX.25\n"
    "    data:\n"
    "    - *tlm\n";

TEST_F(KssDecodeLiveTest, RealPeerGrSatellitesServesTheSample) {
    // findExecutable searches PATH; an empty result skips the test instead of failing it.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gr_satellites"));
    if (program.isEmpty())
        GTEST_SKIP() << "gr_satellites is not installed (Debian packages gr-satellites and gnuradio; "
                        "tools/install-deps.sh installs them): no real peer to test against";

    const std::filesystem::path sat = dir_ / "SAT.yml";
    // The satellite description is written into the test folder and given to gr_satellites as its
    // first argument.
    testsupport::WriteFile(sat, testsupport::Text(kSatYml));
    const std::filesystem::path fifo = dir_ / "kiss-in";
    // A named pipe is the peer's --kiss_in input; the test writes the sample into it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    quint16 port = 0;
    {
        TncStandIn free;  // a free port for the peer
        ASSERT_TRUE(free.Listen());
        port = free.Port();
    }

    QProcess peer;
    // The peer's stdout is discarded and its stderr kept in peer.log for the failure messages.
    peer.setStandardOutputFile(QProcess::nullDevice());
    peer.setStandardErrorFile(QString::fromStdString((dir_ / "peer.log").string()));
    peer.start(program, {QString::fromStdString(sat.string()), QStringLiteral("--kiss_in"),
                         QString::fromStdString(fifo.string()), QStringLiteral("--samp_rate"), QStringLiteral("48e3"),
                         QStringLiteral("--kiss_server"), QString::number(port), QStringLiteral("--hexdump")});
    // Kills the peer if it is still running; this is called on every path after the peer has
    // started.
    auto stopPeer = [&] {
        if (peer.state() != QProcess::NotRunning) {
            peer.kill();
            peer.waitForFinished(5000);
        }
    };

    // The peer opens the pipe for reading as it starts; until then there is
    // no reader and a non-blocking open fails.
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] {
        // A non-blocking write-only open of a FIFO fails while no process has it open for reading,
        // so success means the peer is reading; O_CLOEXEC keeps the descriptor out of kss-decode,
        // so closing it here gives the peer its end of input.
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // not for kss-decode: the peer must see the end
        return fd >= 0 || peer.state() == QProcess::NotRunning;
    }, 60000) && fd >= 0) << "gr_satellites did not open its input; see peer.log";
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Its server comes up as its flow graph starts. kss-decode itself tries
    // until it connects: a probe connection that resets can bring the
    // peer's server down.
    std::unique_ptr<Tool> tool;
    // Up to 60 attempts of up to 5 s each; each new Tool replaces the last, whose destructor kills
    // it if it is still running.
    for (int attempt = 0; attempt < 60 && !(tool && tool->err.contains("connected")); ++attempt) {
        tool = std::make_unique<Tool>(QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                                                  QStringLiteral("--out"), Out(), QStringLiteral("--json")});
        tool->WaitForError("connected", 5000);
        // A peer that has exited will never accept, so trying further is pointless.
        if (peer.state() == QProcess::NotRunning) break;
        // 250 ms before the next attempt gives the peer's flow graph time to start its server.
        if (!tool->err.contains("connected")) Pump(250);
    }
    // After the loop the tool is only usable if its stderr says it connected.
    if (!tool->err.contains("connected")) {
        ::close(fd);
        stopPeer();
        FAIL() << "could not connect to gr_satellites: " << tool->err.toStdString();
    }

    // At a radio link's pace (1 KB every 50 ms) the peer hands on every
    // frame; at full speed it drops some itself.
    const Bytes sample = SampleBytes();
    // With 1024-byte writes 50 ms apart, a 10240-byte sample takes 10 writes and about half a
    // second.
    for (std::size_t at = 0; at < sample.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, sample.size() - at);
        // A short or failed write means the peer stopped reading, and the test ends here.
        ASSERT_EQ(::write(fd, sample.data() + at, n), static_cast<ssize_t>(n)) << "the peer stopped reading";
        Pump(50);
    }
    ::close(fd);  // the peer reads to the end, exits and closes the connection

    // The peer closing the connection after the end of its input is what lets the tool finish.
    const int status = tool->Finish(30000);
    stopPeer();
    if (status != 0) {
        QFile log(QString::fromStdString((dir_ / "peer.log").string()));
        // The last 2000 bytes of the peer's log go into the failure message.
        log.open(QIODevice::ReadOnly);
        FAIL() << "kss-decode: " << status << "\n" << tool->err.toStdString() << "gr_satellites: "
               << log.readAll().right(2000).toStdString();
    }
    // All 15 pictures of the sample came through the peer.
    EXPECT_EQ(tool->Lines().size(), 15);

    Module1::DecoderState replay;
    Replay(replay, dir_ / "replay", {{KSS_SAMPLE_PATH}});
    // The output from the peer matches a replay of the sample file.
    ExpectSameOutput(state.outputDir, dir_ / "replay");
    // The recording holds the peer's time frames too; it replays the same.
    const auto recordings = Recordings(state.outputDir);
    ASSERT_EQ(recordings.size(), 1u);
    Module1::DecoderState again;
    // Replaying the tool's own recording, which also holds the peer's time frames, must give the
    // same output again.
    Replay(again, dir_ / "again", {{recordings[0]}});
    ExpectSameOutput(state.outputDir, dir_ / "again");
}

}  // namespace
