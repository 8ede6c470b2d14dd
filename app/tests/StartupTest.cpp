// How the program starts: the output folder rule, the command line, the
// hand-over from a later start (the real program as that later start), and
// files from the command line reaching the window, driven through its
// object names.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Form1.h"
#include "Info.h"
#include "KissRecording.h"
#include "OutputFolder.h"
#include "SingleInstance.h"
#include "Startup.h"


class StartupTest : public QObject {
    Q_OBJECT

private:
    // Every file and the runtime folder of the tests live here, and go away with the object.
    QTemporaryDir scratch_;
    QString Path(const QString& name) const { return scratch_.path() + QLatin1Char('/') + name; }

    // Writes a recording built from kiss::IconFrame of a size-by-size picture and returns its full
    // path. The tests tell the files apart later by reading that size back from the decoded icons.
    QString Record(const QString& name, int size) const {
        if (!kiss::WriteFile(Path(name), kiss::IconFrame(kiss::Picture(size, size, "BMP"))))
            qFatal("can't write %s", qPrintable(name));
        return Path(name);
    }

    // The display text of each row in the list view with the given object name. A missing list
    // ends the whole run, since every test that calls this depends on it.
    static QStringList Entries(const Form1& window, const char* name) {
        const auto* list = window.findChild<QListView*>(QString::fromLatin1(name));
        if (!list) qFatal("no list %s", name);
        QStringList entries;
        for (int i = 0; i < list->model()->rowCount(); ++i) entries.append(list->model()->index(i, 0).data().toString());
        return entries;
    }

    // Runs the real program with the runtime folder (and so the hand-over
    // socket) in the scratch folder; bounded in time.
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    // Gives the program its own runtime folder, so its socket is the one SocketPath names, and the
    // offscreen platform, so it needs no display.
    Run RunProgram(const QString& program, const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeFolder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForStarted(10000)) qFatal("can't start %s", qPrintable(program));
        // A program that hangs is killed after twenty seconds, so the test fails instead of
        // waiting forever.
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
        // A crash or a kill reports status -1, which no test expects.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }
    QString RuntimeFolder() const { return Path(QStringLiteral("runtime")); }
    // The same name DefaultSocketPath appends, so the SingleInstance built here meets the
    // program's own.
    QString SocketPath() const { return RuntimeFolder() + QStringLiteral("/org.example.KelvoraImageDecoder.socket"); }

private slots:
    void initTestCase() {
        QVERIFY(scratch_.isValid());
        QVERIFY(QDir().mkpath(RuntimeFolder()));
        // An owner-only runtime folder, as Qt expects of XDG_RUNTIME_DIR.
        QVERIFY(QFile::setPermissions(RuntimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Keeps settings written by the windows under test out of the user's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Path(QStringLiteral("settings")));
    }

    void outputFolderRule_data() {
        QTest::addColumn<QString>("program");   // the program's folder
        QTest::addColumn<QString>("pictures");  // the user's pictures folder
        QTest::addColumn<QString>("expected");  // "program", "pictures" or a path
        const QString build = Path(QStringLiteral("build/app"));
        const QString readOnly = Path(QStringLiteral("read-only"));
        const QString linked = Path(QStringLiteral("linked-bin"));
        const QString pictures = Path(QStringLiteral("home/Pictures"));
        QVERIFY(QDir().mkpath(build) && QDir().mkpath(readOnly) && QDir().mkpath(pictures));
        // No write bit for anyone. MayWriteInto then refuses it even when the tests run as root,
        // through its permission-bit check.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // The link makes the program folder look like a user folder; Resolved follows it to
        // /usr/bin.
        QVERIFY(QFile::link(QStringLiteral("/usr/bin"), linked));
        QTest::newRow("build folder") << build << pictures << "program";
        QTest::newRow("/usr/bin") << "/usr/bin" << pictures << "pictures";
        QTest::newRow("/usr/local/bin") << "/usr/local/bin" << pictures << "pictures";
        QTest::newRow("/bin") << "/bin" << pictures << "pictures";
        QTest::newRow("/usr/sbin") << "/usr/sbin" << pictures << "pictures";
        QTest::newRow("/opt/x/bin") << "/opt/x/bin" << pictures << "pictures";
        QTest::newRow("/opt/x/lib/x") << "/opt/x/lib/x" << pictures << "pictures";
        // cleanPath turns this into "/usr/bin" before the check.
        QTest::newRow("/usr/bin by another way") << "/usr/bin/../bin/." << pictures << "pictures";
        QTest::newRow("link to /usr/bin") << linked << pictures << "pictures";
        QTest::newRow("read-only folder") << readOnly << pictures << "pictures";
        // The folder was never made; stat() fails, so MayWriteInto refuses it.
        QTest::newRow("folder that is gone") << Path(QStringLiteral("gone")) << pictures << "pictures";
        // Choose only builds the path and makes nothing, so a pictures folder that does not exist
        // still yields its subfolder.
        QTest::newRow("missing pictures folder")
            << "/usr/bin" << Path(QStringLiteral("new-home/Pictures"))
            << Path(QStringLiteral("new-home/Pictures/Kelvora Image Decoder"));
        // An empty pictures folder stands for the home folder's "Pictures".
        QTest::newRow("no pictures folder known")
            << "/usr/bin" << QString() << QDir::homePath() + QStringLiteral("/Pictures/Kelvora Image Decoder");
    }
    void outputFolderRule() {
        QFETCH(QString, program);
        QFETCH(QString, pictures);
        QFETCH(QString, expected);
        // "program" and "pictures" are placeholders for the row's own folders; any other value is
        // the full expected path.
        if (expected == "program") expected = program;
        else if (expected == "pictures") expected = pictures + QStringLiteral("/Kelvora Image Decoder");
        QCOMPARE(OutputFolder::Choose(program, pictures, QStringLiteral("Kelvora Image Decoder")), expected);
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("output");  // expected output folder, or a piece of the text
        QTest::addColumn<QStringList>("files");
        const QString here = QDir::currentPath();
        QTest::newRow("nothing") << QStringList{} << int(Startup::Outcome::Run) << QString() << QStringList{};
        QTest::newRow("files") << QStringList{"b.kss", "/x/A.kss"} << int(Startup::Outcome::Run) << QString()
                               << QStringList{"b.kss", "/x/A.kss"};
        QTest::newRow("--output") << QStringList{"--output", "/tmp/out/../pics", "a.kss"}
                                  << int(Startup::Outcome::Run) << "/tmp/pics" << QStringList{"a.kss"};
        QTest::newRow("--output=relative") << QStringList{"--output=pics"} << int(Startup::Outcome::Run)
                                           << here + "/pics" << QStringList{};
        QTest::newRow("--output /usr/bin") << QStringList{"--output", "/usr/bin"} << int(Startup::Outcome::Refused)
                                           << "/usr/bin is a system folder" << QStringList{};
        QTest::newRow("--output /opt/x/bin") << QStringList{"--output", "/opt/x/bin"}
                                             << int(Startup::Outcome::Refused) << "system folder" << QStringList{};
        // These texts come from QCommandLineParser's own error messages.
        QTest::newRow("--output without folder") << QStringList{"--output"} << int(Startup::Outcome::Refused)
                                                 << "Missing value after '--output'" << QStringList{};
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << int(Startup::Outcome::Refused)
                                        << "Unknown option 'frobnicate'" << QStringList{};
        QTest::newRow("--help") << QStringList{"--help"} << int(Startup::Outcome::Answered) << "--output <folder>"
                                << QStringList{};
        QTest::newRow("--version") << QStringList{"--version"} << int(Startup::Outcome::Answered)
                                   << "kelvora-image-decoder 0.8\n" << QStringList{};
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, outcome);
        QFETCH(QString, output);
        QFETCH(QStringList, files);
        Startup::Options options;
        QString text;
        // The program name goes in front, since ParseCommandLine treats the first argument as the
        // program.
        QCOMPARE(int(Startup::ParseCommandLine(QStringList{"kelvora-image-decoder"} + arguments, options, text)),
                 outcome);
        if (outcome == int(Startup::Outcome::Run)) {
            QCOMPARE(options.outputFolder, output);
            QCOMPARE(options.files, files);
            // --output wins over the rule, wherever the program is.
            if (!output.isEmpty()) QCOMPARE(Startup::OutputFolderFor(options, "/usr/bin"), output);
        } else {
            // For Answered and Refused the column holds a piece of the text that must appear in
            // it.
            QVERIFY2(text.contains(output), qPrintable(text));
        }
    }

    // The same version everywhere: the Info window, and both programs.
    void versionIsTheSameEverywhere() {
        const QString line = Info::kVersionLine;
        QVERIFY(line.startsWith(QStringLiteral("Version ")));
        // mid(8) skips "Version " and section keeps the text up to the next space.
        const QString version = line.mid(8).section(QLatin1Char(' '), 0, 0);
        QVERIFY(!version.isEmpty());
        // Both built programs must print the same version as the Info window.
        const Run window = RunProgram(QStringLiteral(KSS_PROGRAM), {QStringLiteral("--version")});
        QCOMPARE(window.status, 0);
        QCOMPARE(window.out, QStringLiteral("kelvora-image-decoder ") + version + QLatin1Char('\n'));
        const Run decode = RunProgram(QStringLiteral(KSS_DECODE), {QStringLiteral("--version")});
        QCOMPARE(decode.status, 0);
        QCOMPARE(decode.out, QStringLiteral("kss-decode ") + version + QLatin1Char('\n'));

        const Run help = RunProgram(QStringLiteral(KSS_PROGRAM), {QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains(QStringLiteral("--output <folder>")), qPrintable(help.out));
        // main returns 2 for a refused command line and writes the reason to standard error.
        const Run refused = RunProgram(QStringLiteral(KSS_PROGRAM), {QStringLiteral("--output"), QStringLiteral("/usr/bin")});
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("system folder")), qPrintable(refused.err));
    }

    void commandLineFilesOpenOnceTheWindowShows() {
        QTemporaryDir out;
        Form1 window;
        window.SetOutputDirectory(QFile::encodeName(out.path()).toStdString());
        Startup::ShowWindow(window, {Record("b.kss", 3), Record("A.kss", 5)});
        // ShowWindow only queues the decoding, so nothing is listed until the event loop runs.
        QVERIFY(Entries(window, "List4").isEmpty());  // not before the window shows
        QTRY_COMPARE(Entries(window, "List4"), (QStringList{"icon_1.bmp", "icon_2.bmp"}));
        QTRY_VERIFY(!window.Busy());
        QVERIFY(window.isVisible());
        // icon_1 has A.kss's 5-pixel size, so A.kss was decoded first although it was named
        // second.
        QCOMPARE(window.findChild<QLabel*>("Label3")->text(), Path("b.kss"));  // A.kss came first
        QCOMPARE(QImage(out.path() + "/icon_1.bmp").size(), QSize(5, 5));

        Form1 empty;
        Startup::ShowWindow(empty, {});
        QTest::qWait(50);
        // An empty list queues nothing, so the window stays without a selection.
        QVERIFY(empty.Selection().empty());
        QVERIFY(empty.findChild<QLabel*>("Label3")->text().isEmpty());
    }

    // A name given relative to the working directory is shown with its full
    // path, as a file chosen in the dialog is.
    void commandLineFilesShowTheirFullPath() {
        QTemporaryDir out;
        Record("relative.kss", 4);
        const QString working = QDir::currentPath();
        // The current folder is changed only around ShowWindow and restored before the event loop
        // runs. The full path can therefore come only from ShowWindow itself.
        QVERIFY(QDir::setCurrent(scratch_.path()));
        Form1 window;
        window.SetOutputDirectory(QFile::encodeName(out.path()).toStdString());
        Startup::ShowWindow(window, {QStringLiteral("relative.kss")});
        QVERIFY(QDir::setCurrent(working));
        QTRY_COMPARE(Entries(window, "List4"), QStringList{"icon_1.bmp"});
        QTRY_VERIFY(!window.Busy());
        QCOMPARE(window.findChild<QLabel*>("Label3")->text(), Path("relative.kss"));
        // The selection holds the full path in the file system's encoding.
        QCOMPARE(window.Selection(), std::vector<std::string>{QFile::encodeName(Path("relative.kss")).toStdString()});
    }

    // The real program, started a second time, hands its files to this
    // window and ends; the window decodes them as a new selection and comes
    // to the front.
    void secondStartHandsOverItsFiles() {
        QTemporaryDir out;
        Form1 window;
        window.SetOutputDirectory(QFile::encodeName(out.path()).toStdString());
        SingleInstance instance(SocketPath());
        // Listening on the scratch socket, this process takes the place of the running window.
        QCOMPARE(instance.Start({}), SingleInstance::Role::First);
        Startup::ReceiveHandOvers(instance, window);
        Startup::ShowWindow(window, {Record("first.kss", 3)});
        QTRY_COMPARE(Entries(window, "List4").size(), 1);
        QTRY_VERIFY(!window.Busy());
        // The hand-over must undo this; the last check tests that.
        window.showMinimized();

        Record("Second.kss", 5);
        Record("third.kss", 7);
        // This process's event loop has to run to answer the hand-over.
        QProcess sender;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", RuntimeFolder());
        // Without a display the program can only hand over, which it does before it makes a
        // QApplication.
        environment.remove("QT_QPA_PLATFORM");  // a hand-over needs no display
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        sender.setProcessEnvironment(environment);
        // "third.kss" is relative, so it must be made absolute against this folder by the sender.
        sender.setWorkingDirectory(scratch_.path());
        sender.start(QStringLiteral(KSS_PROGRAM), {"third.kss", Path("Second.kss")});
        QVERIFY(sender.waitForStarted(10000));
        // QTRY_VERIFY spins this process's event loop, which lets Accept read the message and
        // answer while the sender waits.
        QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, 20000);
        QCOMPARE(sender.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sender.exitCode(), 0);
        // The handed-over files are decoded beside the window.
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), 30000);
        // first.kss gave icon_1; the two handed-over files add icon_2 and icon_3.
        QCOMPARE(Entries(window, "List4"), (QStringList{"icon_1.bmp", "icon_2.bmp", "icon_3.bmp"}));
        const std::vector<std::string> selection = {QFile::encodeName(Path("Second.kss")).toStdString(),
                                                    QFile::encodeName(Path("third.kss")).toStdString()};
        // Only the handed-over files form the selection, in this order rather than in the order
        // they were given to the sender.
        QCOMPARE(window.Selection(), selection);
        // icon_2 has Second.kss's 5-pixel size.
        QCOMPARE(QImage(out.path() + "/icon_2.bmp").size(), QSize(5, 5));
        QVERIFY(!window.isMinimized());
    }

    // A second start can't move the running window's output folder: with
    // --output it hands nothing over and says why.
    void secondStartWithOutputIsRefused() {
        SingleInstance instance(SocketPath());
        QCOMPARE(instance.Start({}), SingleInstance::Role::First);
        QSignalSpy handed(&instance, &SingleInstance::FilesHandedOver);
        Record("a.kss", 3);
        QProcess sender;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", RuntimeFolder());
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        sender.setProcessEnvironment(environment);
        // With --output and a listening window, main refuses before any hand-over. Without a
        // display it returns 2 without a message box.
        sender.start(QStringLiteral(KSS_PROGRAM), {"--output", Path("elsewhere"), Path("a.kss")});
        QVERIFY(sender.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, 20000);
        QCOMPARE(sender.exitCode(), 2);
        const QString said = QString::fromLocal8Bit(sender.readAllStandardError());
        // The message must name the refused folder.
        QVERIFY2(said.contains(QStringLiteral("already running")) && said.contains(Path("elsewhere")), qPrintable(said));
        QCOMPARE(handed.size(), 0);
        // The refusal happens before anything makes the output folder.
        QVERIFY(!QFileInfo::exists(Path("elsewhere")));
    }

    // A program that crashed leaves its socket behind; the next start takes
    // the place over instead of handing its files to nobody.
    void leftoverSocketIsTakenOver() {
        const QString socket = Path(QStringLiteral("leftover.socket"));
        {
            // Bound, never listened on, closed without removing the file.
            const QByteArray name = QFile::encodeName(socket);
            // The address is zero-filled, so the copied name ends with a zero byte; the size check
            // keeps room for it.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(static_cast<std::size_t>(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            // A bound socket that never listens leaves a socket file behind on close, and
            // connecting to it is refused.
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        QVERIFY(QFileInfo::exists(socket));
        SingleInstance instance(socket);
        // Start finds nobody listening twice, removes the file and listens again, so it becomes
        // First.
        QCOMPARE(instance.Start({}), SingleInstance::Role::First);
        // Only its user may connect.
        QCOMPARE(QFileInfo(socket).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions{});
    }

    // A window that is busy (here: one that never gets to answer) keeps its
    // place: the later start ends instead of opening a second window that
    // would write into the same folder.
    void busyWindowKeepsItsPlace() {
        const QString socket = Path(QStringLiteral("busy.socket"));
        QLocalServer busy;
        QVERIFY(busy.listen(socket));
        // A 200 ms answer timeout keeps the test short. The plain QLocalServer accepts the
        // connection but never answers, so the hand-over ends in NoAnswer.
        SingleInstance later(socket, 200);
        QCOMPARE(later.Start({QStringLiteral("a.kss")}), SingleInstance::Role::Busy);
        // Start returned before removeServer, so the busy listener still owns the socket and can
        // be reached.
        QVERIFY(busy.isListening());
        QVERIFY(QFileInfo::exists(socket));
        QLocalSocket probe;
        probe.connectToServer(socket);
        QVERIFY(probe.waitForConnected(1000));
    }

    // Whatever is not a well-formed list of absolute paths is dropped
    // without reaching the window.
    void malformedHandOverIsDropped_data() {
        QTest::addColumn<QByteArray>("message");
        // The header announces five bytes and "hello" follows, so the count matches but ReadPaths
        // finds no magic number and path list in them.
        QTest::newRow("garbage") << QByteArray("\x00\x00\x00\x05hello", 9);
        // The header announces far more than kMaxMessage bytes, so the listener drops the peer
        // after these four bytes.
        QTest::newRow("too large") << QByteArray("\x7F\xFF\xFF\xFF", 4);
        QByteArray relative;
        {
            QByteArray body;
            QDataStream out(&body, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_0);
            // A well-formed body with the listener's magic number; only the relative path makes
            // ReadPaths refuse it.
            out << quint32(0x4B534931) << QStringList{"relative.kss"};
            QDataStream header(&relative, QIODevice::WriteOnly);
            header << quint32(body.size());
            relative += body;
        }
        QTest::newRow("relative path") << relative;
    }
    void malformedHandOverIsDropped() {
        QFETCH(QByteArray, message);
        const QString socketPath = Path(QStringLiteral("strict.socket"));
        // Each row starts with no socket file at this path.
        QLocalServer::removeServer(socketPath);
        SingleInstance instance(socketPath);
        QCOMPARE(instance.Start({}), SingleInstance::Role::First);
        QSignalSpy handed(&instance, &SingleInstance::FilesHandedOver);
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        // Waiting spins this process's event loop, so the listener reads the message and drops the
        // connection.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
        QCOMPARE(handed.count(), 0);
        // A dropped peer never gets the confirming byte.
        QCOMPARE(socket.bytesAvailable(), 0);
    }
};

// QTEST_MAIN makes the QApplication that the Form1 windows in these tests need.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
