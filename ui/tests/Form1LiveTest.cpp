// The window's live link, against the loopback TNC stand-in and a serial
// "TNC" on a pseudo-terminal pair: the connect dialog and its remembered
// answer, lists that grow as pictures complete, the live line in each state,
// retries, a vanished device, Disconnect, a link whose bytes wait while an
// open command's pass runs, and the pass's status kept beside the live line.
// Several links at once: a line and a Disconnect each in the Live Links
// window, the sum on the live line, and a second link's copy of a thumbnail
// completing the entry the first one listed.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "ElidedText.h"
#include "FakeDialogs.h"
#include "Form1.h"
#include "GalleryModel.h"
#include "GalleryWindow.h"
#include "TileImages.h"
#include "LargeView.h"
#include "LinksWindow.h"
#include "KissRecording.h"
#include "TncStandIn.h"

class Form1LiveTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings_;
    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<Form1> window_;

    template <class T>
    T* Find(const char* name) const {
        T* object = window_->findChild<T*>(QString::fromLatin1(name));
        if (!object) qFatal("Form1 has no %s named %s", T::staticMetaObject.className(), name);
        return object;
    }
    // The live link's own line; the status line keeps what the last pass said.
    QString Status() const { return Find<QLabel>("LiveStatus")->text(); }
    QString PassStatus() const { return Find<QLabel>("Label3")->text(); }
    QStringList Entries(const char* name) const {
        const QAbstractItemModel* model = Find<QListView>(name)->model();
        QStringList entries;
        for (int i = 0; i < model->rowCount(); ++i) entries.append(model->index(i, 0).data().toString());
        return entries;
    }
    void Connect(quint16 port) {
        TncAddress tcp;
        tcp.accepted = true;
        tcp.host = QStringLiteral("127.0.0.1");
        tcp.port = port;
        dialogs_->tncAnswers.append(tcp);
        Find<QAction>("MnuConnectTNC")->trigger();
    }
    void Screenshot(const QString& name) const {
        const QString dir = qEnvironmentVariable("KSS_SCREENSHOT_DIR");
        if (!dir.isEmpty()) window_->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    // The Live Links window's widgets, by object name.
    template <class T>
    T* InLinks(const QString& name) const {
        LinksWindow* links = window_->Links();
        T* object = links ? links->findChild<T*>(name) : nullptr;
        if (!object) qFatal("the Live Links window has no %s named %s", T::staticMetaObject.className(), qPrintable(name));
        return object;
    }
    QString LinkLine(int id) const { return InLinks<QLabel>(LinksWindow::LineName(id))->text(); }
    QPushButton* LinkDisconnect(int id) const { return InLinks<QPushButton>(LinksWindow::DisconnectName(id)); }
    // A stand-in TNC that serves `bytes` and keeps the connection open.
    static std::unique_ptr<standin::TncStandIn> Serving(const QByteArray& bytes) {
        auto tnc = std::make_unique<standin::TncStandIn>();
        if (!tnc->Listen()) return nullptr;
        standin::ServePlan plan;
        plan.bytes = bytes;
        plan.keepOpen = true;
        tnc->Add(plan);
        return tnc;
    }
    static QString Peer(const standin::TncStandIn& tnc) { return QStringLiteral("127.0.0.1:%1").arg(tnc.Port()); }
    QStringList Recordings() const {
        return QDir(out_->path()).entryList({QStringLiteral("live-*.kss")}, QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase() {
        // Remembered answers go to a folder of the test's own.
        QVERIFY(settings_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
    }

    void init() {
        out_ = std::make_unique<QTemporaryDir>();
        QVERIFY(out_->isValid());
        dialogs_ = std::make_unique<FakeDialogs>();
        window_ = std::make_unique<Form1>(dialogs_.get());
        window_->SetOutputDirectory(QFile::encodeName(out_->path()).toStdString());
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        window_.reset();
        dialogs_.reset();
        out_.reset();
    }

    void connectMakesAMissingOutputFolder() {
        // An output folder the program makes on first use: a live session
        // may be that first use, and its recording must not be lost.
        const QString folder = out_->path() + QStringLiteral("/made/on/first/use");
        window_->SetOutputDirectory(QFile::encodeName(folder).toStdString());
        standin::TncStandIn tnc;
        QVERIFY(tnc.Listen());
        standin::ServePlan plan;
        plan.bytes = kiss::IconFrame(kiss::Picture(8, 8, "BMP"));
        tnc.Add(plan);
        Connect(tnc.Port());
        QTRY_COMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral("/icon_1.bmp")));
        const QStringList recordings = QDir(folder).entryList({QStringLiteral("live-*.kss")}, QDir::Files);
        QCOMPARE(recordings.size(), 1);
        Find<QAction>("MnuDisconnect")->trigger();
        QTRY_VERIFY(!window_->LiveActive());
        QFile recording(folder + QLatin1Char('/') + recordings[0]);
        QVERIFY(recording.open(QIODevice::ReadOnly));
        QCOMPARE(recording.readAll(), plan.bytes);
        QVERIFY2(!Status().contains(QStringLiteral("could not")), qPrintable(Status()));
        // The next test expects the first suggestions of a fresh start.
        QSettings().clear();
    }

    void sessionFromConnectToDisconnect() {
        // Cancelling the dialog changes nothing; the first suggestion is
        // this machine and the usual KISS TCP port.
        Find<QAction>("MnuConnectTNC")->trigger();
        QCOMPARE(dialogs_->tncSuggested.size(), 1);
        QCOMPARE(dialogs_->tncSuggested[0].host, QStringLiteral("127.0.0.1"));
        QCOMPARE(dialogs_->tncSuggested[0].port, quint16(8001));
        QVERIFY(!window_->LiveActive());
        QVERIFY(Status().isEmpty());

        // An icon, then a thumbnail of a few chunks of which the TNC stalls
        // after the first, then its description.
        const QByteArray icon = kiss::IconFrame(kiss::Picture(8, 8, "BMP"));
        const QByteArray thumbnail = kiss::ThumbnailFrames(0x0000CAFE, kiss::Picture(40, 30, "JPEG")) +
                                     kiss::DescriptionFrame("live");
        const QByteArray firstChunk = kiss::ThumbnailFrames(0x0000CAFE, kiss::Picture(40, 30, "JPEG")).left(220);
        QVERIFY(firstChunk.endsWith('\xC0'));
        standin::TncStandIn tnc;
        QVERIFY(tnc.Listen());
        standin::ServePlan plan;
        plan.bytes = icon + thumbnail;
        plan.pieces = {97};
        plan.stallAt = icon.size() + firstChunk.size();
        plan.stallMs = 1500;
        tnc.Add(plan);

        Connect(tnc.Port());
        // Another link may be added beside it at any time.
        QVERIFY(Find<QAction>("MnuConnectTNC")->isEnabled());
        QVERIFY(Find<QAction>("MnuDisconnect")->isEnabled());
        const QString peer = QStringLiteral("127.0.0.1:%1").arg(tnc.Port());

        // In the stall: the icon is listed, the thumbnail is under way.
        QTRY_COMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        const qsizetype chunks = (kiss::Picture(40, 30, "JPEG").size() + 199) / 200;
        QVERIFY(chunks >= 3);
        QTRY_VERIFY(Status().contains(QStringLiteral("; thumbnail: 1 of %1 chunks").arg(chunks)));
        QVERIFY2(Status().startsWith(QStringLiteral("Connected to %1: ").arg(peer)), qPrintable(Status()));
        QVERIFY(Status().contains(QStringLiteral("1 picture this session")));
        Screenshot(QStringLiteral("live-connected"));
        QVERIFY(Entries("List6").isEmpty());

        // The rest comes, and the TNC closes: the window tries again.
        QTRY_COMPARE_WITH_TIMEOUT(Entries("List6"), QStringList{"thumb_0000CAFE.jpg"}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Disconnected from %1 (").arg(peer)), 10000);
        QVERIFY2(Status().contains(QStringLiteral("); next try at ")), qPrintable(Status()));
        Screenshot(QStringLiteral("live-retrying"));
        QVERIFY(window_->LiveActive());

        // Disconnect ends it; the recording holds what was served.
        Find<QAction>("MnuDisconnect")->trigger();
        QTRY_VERIFY(!window_->LiveActive());
        QCOMPARE(Status(), QStringLiteral("Disconnected from %1").arg(peer));
        QVERIFY(Find<QAction>("MnuConnectTNC")->isEnabled());
        QVERIFY(!Find<QAction>("MnuDisconnect")->isEnabled());
        const QStringList recordings = Recordings();
        QCOMPARE(recordings.size(), 1);
        QFile recording(out_->path() + QLatin1Char('/') + recordings[0]);
        QVERIFY(recording.open(QIODevice::ReadOnly));
        QCOMPARE(recording.readAll(), icon + thumbnail);
        QFile index(out_->path() + QStringLiteral("/thumb_description.txt"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(index.readAll(), QByteArray("thumb_0000CAFE.jpg | live\r\n"));

        // The next connect suggests the last answer.
        Find<QAction>("MnuConnectTNC")->trigger();
        QCOMPARE(dialogs_->tncSuggested.size(), 3);
        QCOMPARE(dialogs_->tncSuggested[2].port, tnc.Port());
    }

    void refusedConnectionSaysWhenTheNextTryIs() {
        // A port nobody listens on (taken from a server that then closes).
        quint16 port = 0;
        {
            standin::TncStandIn closed;
            QVERIFY(closed.Listen());
            port = closed.Port();
        }
        Connect(port);
        QTRY_VERIFY(Status().startsWith(QStringLiteral("Disconnected from 127.0.0.1:%1 (").arg(port)));
        QVERIFY2(Status().contains(QStringLiteral("next try at ")), qPrintable(Status()));
        const QTime next = QTime::fromString(Status().right(8), QStringLiteral("HH:mm:ss"));
        QVERIFY(next.isValid());
        QVERIFY(qAbs(QTime::currentTime().secsTo(next)) <= 2);  // the first wait is a second
    }

    void passHoldsTheLiveSessionsDecoding() {
        // A pass that waits on a pipe, while the TNC sends an icon.
        QTemporaryDir in;
        const QString pipe = in.path() + QStringLiteral("/wait.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        dialogs_->answers.append({FileSelection::Outcome::Chosen, in.path(), {"wait.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QVERIFY(window_->Busy());

        standin::TncStandIn tnc;
        QVERIFY(tnc.Listen());
        standin::ServePlan plan;
        plan.bytes = kiss::IconFrame(kiss::Picture(5, 5, "BMP"));
        plan.keepOpen = true;
        tnc.Add(plan);
        Connect(tnc.Port());
        // Received and recorded, not decoded; the status line still names
        // the file the pass waits on.
        QTRY_VERIFY2(Status().contains(QStringLiteral("%1 bytes").arg(plan.bytes.size())), qPrintable(Status()));
        QTest::qWait(100);
        QVERIFY(Entries("List4").isEmpty());
        QCOMPARE(PassStatus(), pipe);

        // The pass's icon comes first; the held one follows when it ends.
        std::thread writer([path = QFile::encodeName(pipe)] {
            if (std::FILE* file = std::fopen(path.constData(), "wb")) {
                const QByteArray bytes = kiss::IconFrame(kiss::Picture(7, 7, "BMP"));
                std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
                std::fclose(file);
            }
        });
        QTRY_VERIFY(!window_->Busy());
        writer.join();
        QTRY_COMPARE(Entries("List4"), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        QImage first(out_->path() + QStringLiteral("/icon_1.bmp"));
        QCOMPARE(first.size(), QSize(7, 7));
        // The live line goes on beside the pass's last words.
        QCOMPARE(PassStatus(), pipe);
        QVERIFY2(Status().startsWith(QStringLiteral("Connected to ")), qPrintable(Status()));
    }

    // What a pass could not do stays on the status line while the live
    // link reports beside it.
    void passStatusStaysBesideTheLiveLine() {
        QTemporaryDir in;
        dialogs_->answers.append({FileSelection::Outcome::Chosen, in.path(), {"gone.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QTRY_VERIFY(!window_->Busy());
        const QString failure = PassStatus();
        QVERIFY2(failure.startsWith(QStringLiteral("Could not process ") + in.path() + QStringLiteral("/gone.kss: ")),
                 qPrintable(failure));

        standin::TncStandIn tnc;
        QVERIFY(tnc.Listen());
        standin::ServePlan plan;
        plan.bytes = kiss::IconFrame(kiss::Picture(5, 5, "BMP")) + kiss::IconFrame(kiss::Picture(6, 6, "BMP"));
        plan.pieces = {50};
        plan.gapMs = 20;
        plan.keepOpen = true;
        tnc.Add(plan);
        Connect(tnc.Port());
        QTRY_COMPARE(Entries("List4"), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        QTRY_VERIFY2(Status().contains(QStringLiteral("2 pictures this session")), qPrintable(Status()));
        QCOMPARE(PassStatus(), failure);
        Screenshot(QStringLiteral("live-beside-pass-status"));
    }

    // Live, a description comes after its thumbnail: a thumbnail the user
    // selected in between shows its description once it arrives.
    void selectedThumbnailShowsItsDescriptionWhenItArrives() {
        const QByteArray thumbnail = kiss::ThumbnailFrames(0x0000BEEF, kiss::Picture(30, 20, "JPEG"));
        standin::TncStandIn tnc;
        QVERIFY(tnc.Listen());
        standin::ServePlan plan;
        plan.bytes = thumbnail + kiss::DescriptionFrame("arrived later");
        plan.stallAt = thumbnail.size();
        plan.stallMs = 1500;
        plan.keepOpen = true;
        tnc.Add(plan);
        Connect(tnc.Port());

        QTRY_COMPARE(Entries("List6"), QStringList{"thumb_0000BEEF.jpg"});
        QListView* list = Find<QListView>("List6");
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(Find<QLabel>("Image2")->pixmap().size(), QSize(30, 20));
        QCOMPARE(Find<QLabel>("Label2")->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>("Label2")->text(), QStringLiteral("arrived later"), 10000);
        QCOMPARE(Find<QLabel>("Image2")->pixmap().size(), QSize(30, 20));
    }

    // A serial TNC: a pseudo-terminal pair made by socat, one end given to
    // the window as the device, the sample written into the other. When the
    // pair goes away (a cable pulled), the live line says so and the window
    // tries again.
    void serialTncThroughAPseudoTerminal() {
        const QString socatPath = QStandardPaths::findExecutable(QStringLiteral("socat"));
        QVERIFY2(!socatPath.isEmpty(), "socat is needed (tools/install-deps.sh installs it)");
        QTemporaryDir ptys;
        const QString device = ptys.path() + QStringLiteral("/tnc");
        const QString feed = ptys.path() + QStringLiteral("/feed");
        QProcess socat;
        socat.setProgram(socatPath);
        socat.setArguments({QStringLiteral("pty,raw,echo=0,link=") + device,
                            QStringLiteral("pty,raw,echo=0,link=") + feed});
        socat.start();
        QVERIFY(socat.waitForStarted(5000));
        QTRY_VERIFY(QFileInfo::exists(device) && QFileInfo::exists(feed));

        TncAddress serial;
        serial.accepted = true;
        serial.kind = TncAddress::Kind::Serial;
        serial.device = device;
        serial.baud = 9600;
        dialogs_->tncAnswers.append(serial);
        Find<QAction>("MnuConnectTNC")->trigger();
        const QString peer = device + QStringLiteral(" at 9600 baud");
        QTRY_VERIFY2(Status().startsWith(QStringLiteral("Connected to %1: ").arg(peer)), qPrintable(Status()));

        QFile sample(QStringLiteral(KSS_SAMPLE_RECORDING));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray bytes = sample.readAll();
        QFile writer(feed);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qsizetype at = 0; at < bytes.size(); at += 4096) {
            QVERIFY(writer.write(bytes.mid(at, 4096)) > 0);
            QTest::qWait(10);
        }
        QTRY_COMPARE_WITH_TIMEOUT(Entries("List4").size(), 6, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(Entries("List6").size(), 9, 20000);
        Screenshot(QStringLiteral("live-serial"));
        writer.close();

        // The remembered choice is the serial device.
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("tnc/kind")).toString(), QStringLiteral("serial"));
        QCOMPARE(settings.value(QStringLiteral("tnc/device")).toString(), device);

        // The device vanishes: said, and tried again.
        socat.terminate();
        QVERIFY(socat.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Disconnected from %1 (").arg(peer)), 10000);
        QVERIFY2(Status().contains(QStringLiteral("next try at ")), qPrintable(Status()));
        QVERIFY(window_->LiveActive());
        Find<QAction>("MnuDisconnect")->trigger();
        QTRY_VERIFY(!window_->LiveActive());

        // The recording replays to the same lists: the sample's bytes.
        const QStringList recordings = Recordings();
        QCOMPARE(recordings.size(), 1);
        QFile recording(out_->path() + QLatin1Char('/') + recordings[0]);
        QVERIFY(recording.open(QIODevice::ReadOnly));
        QCOMPARE(recording.readAll(), bytes);

        // Next time the dialog suggests the same device.
        Find<QAction>("MnuConnectTNC")->trigger();
        QCOMPARE(dialogs_->tncSuggested.last().kind, TncAddress::Kind::Serial);
        QCOMPARE(dialogs_->tncSuggested.last().device, device);
        QCOMPARE(dialogs_->tncSuggested.last().baud, 9600);
    }

    // Two links at once: each has its line and its own Disconnect in the
    // Live Links window, which opens when the second comes; the live line
    // sums them up and its tooltip has both lines. Disconnecting one leaves
    // the other running, and Connect to TNC stays there throughout.
    void twoLinksEachWithItsLineAndDisconnect() {
        const QByteArray iconA = kiss::IconFrame(kiss::Picture(8, 8, "BMP", QColor(40, 120, 200)));
        const QByteArray iconB = kiss::IconFrame(kiss::Picture(9, 9, "BMP", QColor(230, 150, 20)));
        const auto a = Serving(iconA), b = Serving(iconB);
        QVERIFY(a && b);
        QVERIFY(iconA.size() + iconB.size() < 1000);  // said in bytes

        Connect(a->Port());
        QTRY_COMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QVERIFY(!window_->Links());  // one link: no window of its own yet
        // One link: today's line, exactly.
        const QString lineA = QStringLiteral("Connected to %1: 1 frames, %2 bytes, 1 picture this session")
                                  .arg(Peer(*a))
                                  .arg(iconA.size());
        QTRY_COMPARE(Status(), lineA);
        QVERIFY(Find<QAction>("MnuConnectTNC")->isEnabled());

        Connect(b->Port());
        QTRY_COMPARE(Entries("List4"), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        QVERIFY(window_->Links());
        QVERIFY(window_->Links()->isVisible());
        QVERIFY(Find<QAction>("MnuConnectTNC")->isEnabled());
        QVERIFY(Find<QAction>("MnuDisconnect")->isEnabled());
        const QString lineB = QStringLiteral("Connected to %1: 1 frames, %2 bytes, 1 picture this session")
                                  .arg(Peer(*b))
                                  .arg(iconB.size());
        QTRY_COMPARE(LinkLine(1), lineA);
        QTRY_COMPARE(LinkLine(2), lineB);
        QTRY_COMPARE(Status(), QStringLiteral("2 links: 2 frames, %1 bytes, 2 pictures this session")
                                   .arg(iconA.size() + iconB.size()));
        QCOMPARE(Find<QLabel>("LiveStatus")->toolTip(), PlainToolTip(lineA + QLatin1Char('\n') + lineB));
        // Each row's tooltip says where its bytes are recorded.
        const QStringList recordings = Recordings();
        QCOMPARE(recordings.size(), 2);
        for (int id : {1, 2}) {
            const QString tip = InLinks<QLabel>(LinksWindow::LineName(id))->toolTip();
            QVERIFY2(tip.contains(QStringLiteral("\nRecording to ") + out_->path() + QStringLiteral("/live-")),
                     qPrintable(tip));
        }
        QCOMPARE(LinkDisconnect(1)->accessibleName(), QStringLiteral("Disconnect from %1").arg(Peer(*a)));
        QCOMPARE(LinkDisconnect(2)->accessibleDescription(), lineB);
        if (const QString dir = qEnvironmentVariable("KSS_SCREENSHOT_DIR"); !dir.isEmpty())
            window_->Links()->grab().save(dir + QStringLiteral("/links-window.png"));

        // The first link's Disconnect ends it alone.
        QTest::mouseClick(LinkDisconnect(1), Qt::LeftButton);
        QTRY_COMPARE(LinkLine(1), QStringLiteral("Disconnected from %1").arg(Peer(*a)));
        QVERIFY(!LinkDisconnect(1)->isEnabled());
        QCOMPARE(LinkLine(2), lineB);
        QVERIFY(LinkDisconnect(2)->isEnabled());
        QVERIFY(window_->LiveActive());
        QVERIFY(Find<QAction>("MnuDisconnect")->isEnabled());
        QCOMPARE(Status(), QStringLiteral("2 links: 2 frames, %1 bytes, 2 pictures this session; 1 disconnected")
                               .arg(iconA.size() + iconB.size()));

        // Then the second's.
        QTest::mouseClick(LinkDisconnect(2), Qt::LeftButton);
        QTRY_VERIFY(!window_->LiveActive());
        QCOMPARE(LinkLine(2), QStringLiteral("Disconnected from %1").arg(Peer(*b)));
        QVERIFY(!Find<QAction>("MnuDisconnect")->isEnabled());
        QVERIFY(Find<QAction>("MnuConnectTNC")->isEnabled());

        // A new connect lists the running links only: the ended ones go.
        const auto c = Serving(kiss::IconFrame(kiss::Picture(7, 7, "BMP")));
        QVERIFY(c);
        Connect(c->Port());
        QTRY_VERIFY(Status().startsWith(QStringLiteral("Connected to %1: ").arg(Peer(*c))));
        QVERIFY(!window_->Links()->findChild<QLabel*>(LinksWindow::LineName(1)));
        QCOMPARE(LinkLine(3), Status());
    }

    // File > Live Links sits after Disconnect and opens the window; File >
    // Disconnect ends every link. The window goes by keyboard: Tab reads
    // each line, then its Disconnect; Escape closes it.
    void liveLinksByMenuAndKeyboard() {
        const QList<QAction*> entries = Find<QMenu>("MnuFile")->actions();
        const qsizetype disconnect = entries.indexOf(Find<QAction>("MnuDisconnect"));
        QCOMPARE(entries.at(disconnect + 1), Find<QAction>("MnuLiveLinks"));
        QCOMPARE(entries.at(disconnect + 1)->text(), QStringLiteral("Live Links"));

        const auto a = Serving(kiss::IconFrame(kiss::Picture(8, 8, "BMP")));
        const auto b = Serving(kiss::IconFrame(kiss::Picture(6, 6, "BMP")));
        QVERIFY(a && b);
        Connect(a->Port());
        Find<QAction>("MnuLiveLinks")->trigger();
        LinksWindow* links = window_->Links();
        QVERIFY(links);
        QVERIFY(QTest::qWaitForWindowActive(links));
        QTRY_VERIFY(LinkLine(1).startsWith(QStringLiteral("Connected to %1: ").arg(Peer(*a))));
        Connect(b->Port());
        QTRY_VERIFY(LinkLine(2).startsWith(QStringLiteral("Connected to %1: ").arg(Peer(*b))));

        // Tab goes line, Disconnect, line, Disconnect, then the window's buttons.
        links->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(links));
        InLinks<QLabel>(LinksWindow::LineName(1))->setFocus(Qt::TabFocusReason);
        const QStringList expected{LinksWindow::DisconnectName(1), LinksWindow::LineName(2),
                                   LinksWindow::DisconnectName(2), QStringLiteral("LinksConnect"),
                                   QStringLiteral("LinksClose")};
        for (const QString& next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), next);
        }
        // Enter on a focused Disconnect ends its link; Space too.
        LinkDisconnect(2)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(LinkDisconnect(2), Qt::Key_Space);
        QTRY_COMPARE(LinkLine(2), QStringLiteral("Disconnected from %1").arg(Peer(*b)));
        QVERIFY(window_->LiveActive());

        // File > Disconnect: every link.
        Find<QAction>("MnuDisconnect")->trigger();
        QTRY_VERIFY(!window_->LiveActive());
        QTRY_COMPARE(LinkLine(1), QStringLiteral("Disconnected from %1").arg(Peer(*a)));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!links->isVisible());
        QVERIFY(window_->isVisible());
    }

    // Two stations hear one thumbnail, each missing a chunk the other has:
    // the first link lists it incomplete, the second's copy completes that
    // entry (no second entry), in the lists, the preview and the gallery,
    // whose chunk map names the link each chunk came from.
    void aSecondLinksCopyCompletesTheListedThumbnail() {
        // A picture with detail in every row: enough chunks for two gaps.
        QImage image(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 9) & 255, (y * 13) & 255, (x * y) & 255));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(image.save(&buffer, "JPEG", 90));
        const int chunks = static_cast<int>((jpeg.size() + 199) / 200);
        QVERIFY(chunks >= 5);
        const quint32 id = 0x00002B1D;
        const auto a = Serving(kiss::ThumbnailFrames(id, jpeg, {2}) + kiss::DescriptionFrame("two stations"));
        const auto b = Serving(kiss::ThumbnailFrames(id, jpeg, {4}) + kiss::DescriptionFrame("two stations"));
        QVERIFY(a && b);

        Connect(a->Port());
        const QString name = QStringLiteral("thumb_00002B1D.jpg");
        QTRY_COMPARE(Entries("List6"), QStringList{name});
        QListView* list = Find<QListView>("List6");
        const QModelIndex entry = list->model()->index(0, 0);
        QVERIFY2(entry.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Incomplete: chunk 2 missing")),
                 qPrintable(entry.data(Qt::ToolTipRole).toString()));
        QVERIFY(entry.data(Qt::ForegroundRole).isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(entry).center());
        QTRY_COMPARE(Find<QLabel>("Image2")->pixmap().size(), QSize(64, 48));
        const QImage before = Find<QLabel>("Image2")->pixmap().toImage();

        Connect(b->Port());
        // The copy fills chunk 2: the entry is complete, and is still the only one.
        QTRY_VERIFY(!list->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(Entries("List6"), QStringList{name});
        QVERIFY(!list->model()->index(0, 0).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Incomplete")));
        // The preview shows the file as it is now.
        QTRY_VERIFY(Find<QLabel>("Image2")->pixmap().toImage() != before);

        // The gallery: one tile, its map by link.
        GalleryWindow* gallery = window_->Gallery();
        gallery->resize(520, 360);
        gallery->show();
        QVERIFY(QTest::qWaitForWindowExposed(gallery));
        QCOMPARE(gallery->Model()->PictureCount(), 1);
        QCOMPARE(gallery->Model()->index(0).data(GalleryModel::MissingRole).value<QList<int>>(), QList<int>{});
        gallery->OpenRow(0);
        LargeView* large = gallery->LargeIfOpen();
        QVERIFY(large);
        auto* legend = large->findChild<QLabel*>(QStringLiteral("LargeViewSources"));
        QVERIFY(legend);
        QTRY_COMPARE(legend->accessibleDescription(),
                     QStringLiteral("%1 %2 chunks; %3 1 chunk").arg(Peer(*a)).arg(chunks - 1).arg(Peer(*b)));
        if (const QString dir = qEnvironmentVariable("KSS_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // The first paint asks for the tile's picture; the shot waits for it.
            gallery->grab();
            QTRY_COMPARE(gallery->Loader()->Pending(), 0);
            gallery->grab().save(dir + QStringLiteral("/gallery-two-links.png"));
            large->grab().save(dir + QStringLiteral("/large-view-two-links.png"));
        }
        Screenshot(QStringLiteral("main-window-two-links"));
        Find<QAction>("MnuDisconnect")->trigger();
        QTRY_VERIFY(!window_->LiveActive());
    }
};

QTEST_MAIN(Form1LiveTest)
#include "Form1LiveTest.moc"
