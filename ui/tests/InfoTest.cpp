// The Info window, opened through the main window's "Info" command: its
// texts, fonts, colours and layout, and that there is only ever one.
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "FakeDialogs.h"
#include <QAccessible>
#include <QMenu>
#include "Form1.h"
#include "Info.h"

// Tests Form1's Info window by using the main window the way a user does, through its MnuInfo
// command, the keyboard and focus. Each test gets a fresh Form1 built on FakeDialogs in init, and
// cleanup destroys it. OpenInfo triggers the command and reads back Form1::InfoWindow, so
// comparing two results shows whether one instance is reused. Label fetches a named QLabel and
// stops the run with qFatal if there is none. The _data slots supply rows of object names and
// expected values, which their tests fetch with QFETCH.
class InfoTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<Form1> window_;

    // The result is whatever Form1 holds after the command runs, so calling it again while the
    // window is open checks reuse rather than creation.
    Info* OpenInfo() {
        window_->findChild<QAction*>(QStringLiteral("MnuInfo"))->trigger();
        return window_->InfoWindow();
    }
    static QLabel* Label(const Info* info, const char* name) {
        auto* label = info->findChild<QLabel*>(QString::fromLatin1(name));
        if (!label) qFatal("Info has no label named %s", name);
        return label;
    }
    // Delivers pending DeferredDelete events at once, so a window that schedules its own deletion
    // when closed is destroyed before the next check rather than on a later event loop pass.
    static void DeleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    void init() {
        dialogs_ = std::make_unique<FakeDialogs>();
        window_ = std::make_unique<Form1>(dialogs_.get());
        window_->show();
        // Later tests move activation and keyboard focus, which need the main window on screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The window goes first because Form1 was given the raw pointer dialogs_.get(), so the dialogs
    // must outlive it.
    void cleanup() {
        window_.reset();
        dialogs_.reset();
    }

    void opensWithoutBlockingTheMainWindow() {
        Info* info = OpenInfo();
        QVERIFY(info);
        QVERIFY(QTest::qWaitForWindowExposed(info));
        // isWindow proves Info is a top-level window even though it is a child of the main window
        // (see findChildren below).
        QVERIFY(info->isWindow());
        QCOMPARE(info->windowModality(), Qt::NonModal);
        // No active modal widget and an enabled main window together show that opening Info blocks
        // nothing.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(window_->isEnabled() && window_->isVisible());
    }

    void texts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("title") << "Label1" << "Kelvora image decoder";
        QTest::newRow("maker") << "Label8" << "Quelt";
        // Compared exactly, so the four spaces before the date must stay.
        QTest::newRow("version") << "Label2" << "Version 0.8    (18 February 2018)";
        QTest::newRow("homepage caption") << "Label6" << "Homepage:";
        QTest::newRow("e-mail caption") << "Label7" << "e-mail:";
        QTest::newRow("disclaimer")
            << "Label11"
            << "THE SOFTWARE IS PROVIDED \"AS IS\" AND THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO "
               "THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS. IN NO EVENT "
               "SHALL THE AUTHOR BE LIABLE FOR ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR "
               "ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF "
               "CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE USE "
               "OR PERFORMANCE OF THIS SOFTWARE.";
    }
    void texts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        const Info* info = OpenInfo();
        QCOMPARE(info->windowTitle(), QStringLiteral("Info"));
        // Label takes a const char*, so the fetched name goes through Latin-1, which holds for
        // these plain ASCII object names.
        QCOMPARE(Label(info, name.toLatin1().constData())->text(), text);
    }

    void contactLinesNameTheMakerAtExampleOrg() {
        const Info* info = OpenInfo();
        QVERIFY(Label(info, "Label3")->text().contains(QStringLiteral("Quelt")));
        QVERIFY(!Label(info, "Label10")->text().isEmpty());
        QVERIFY(Label(info, "Label4")->text().endsWith(QStringLiteral("example.org")));
        QVERIFY(Label(info, "Label5")->text().endsWith(QStringLiteral("@example.org")));
    }

    void elementsSitWhereTheLayoutSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        // Geometries are relative to the parent column. The window has a fixed width of 572, and
        // the picture's right edge is at 264 + 300 = 564.
        QTest::newRow("title") << "Label1" << "Info" << QRect(8, 8, 241, 25);
        QTest::newRow("copyright 1") << "Label3" << "Info" << QRect(8, 40, 217, 17);
        QTest::newRow("copyright 2") << "Label10" << "Info" << QRect(8, 56, 217, 17);
        QTest::newRow("maker") << "Label8" << "Info" << QRect(8, 72, 49, 17);
        QTest::newRow("frame") << "Frame1" << "Info" << QRect(8, 96, 233, 41);
        // Relative to Frame1, so in window coordinates the version line starts at (8 + 8, 96 + 16)
        // = (16, 112).
        QTest::newRow("version, inside the frame") << "Label2" << "Frame1" << QRect(8, 16, 209, 17);
        QTest::newRow("homepage caption") << "Label6" << "Info" << QRect(8, 152, 57, 17);
        QTest::newRow("homepage") << "Label4" << "Info" << QRect(72, 152, 121, 17);
        QTest::newRow("e-mail caption") << "Label7" << "Info" << QRect(8, 168, 41, 17);
        QTest::newRow("e-mail") << "Label5" << "Info" << QRect(72, 168, 121, 17);
        QTest::newRow("picture") << "Image1" << "Info" << QRect(264, 8, 300, 217);
        QTest::newRow("disclaimer") << "Label11" << "Info" << QRect(8, 232, 561, 97);
    }
    void elementsSitWhereTheLayoutSays() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        const Info* info = OpenInfo();
        auto* widget = info->findChild<QWidget*>(name);
        QVERIFY(widget);
        QVERIFY(widget->isVisible());
        // This needs the Info widget's objectName to be "Info" as well as the labels' own names.
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), geometry);
    }

    void windowIsFixedWhiteAndCentred() {
        Info* info = OpenInfo();
        QVERIFY(QTest::qWaitForWindowExposed(info));
        QCOMPARE(info->size(), QSize(572, 340));
        // Minimum and maximum equal to the size make the window impossible to resize. The checks
        // on the button hints follow from this.
        QCOMPARE(info->minimumSize(), info->size());
        QCOMPARE(info->maximumSize(), info->size());
        QVERIFY(!(info->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(info->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!info->windowIcon().isNull());
        QCOMPARE(info->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(info->autoFillBackground());
        // frameGeometry includes the title bar and borders, so the whole decorated window is
        // centred on the screen's available area, not just its client area.
        QCOMPARE(info->frameGeometry().center(), info->screen()->availableGeometry().center());
        // The pixmap matches Image1's 300 x 217 geometry exactly, so the label shows it at its
        // natural size.
        QCOMPARE(Label(info, "Image1")->pixmap().size(), QSize(300, 217));
    }

    void fontsAndColours() {
        const Info* info = OpenInfo();
        const QFont title = Label(info, "Label1")->font();
        QCOMPARE(title.family(), QStringLiteral("MS Sans Serif"));
        // An exact floating-point compare. Point sizes like 13.5 and 8.25 need the font to be set
        // with setPointSizeF, not rounded to whole points.
        QCOMPARE(title.pointSizeF(), 13.5);
        const QLabel* disclaimer = Label(info, "Label11");
        QCOMPARE(disclaimer->font().family(), QStringLiteral("Arial"));
        QCOMPARE(disclaimer->font().pointSizeF(), 8.25);
        QCOMPARE(disclaimer->palette().color(QPalette::WindowText), QColor(128, 128, 128));
        QVERIFY(disclaimer->wordWrap());

        const QLabel* maker = Label(info, "Label8");
        QVERIFY(maker->font().bold());
        QCOMPARE(maker->palette().color(QPalette::WindowText), QColor(Qt::black));
        for (const char* name : {"Label4", "Label5"}) {
            QVERIFY(Label(info, name)->font().underline());
            QCOMPARE(Label(info, name)->palette().color(QPalette::WindowText), QColor(Qt::blue));
        }
    }

    void onlyOneInfoWindowAtATime() {
        Info* first = OpenInfo();
        // Activating the main window first means the second command runs with Info in the
        // background, as when a user returns to the menu.
        window_->activateWindow();
        Info* again = OpenInfo();
        QCOMPARE(again, first);
        // findChildren searches window_'s children, so a count of one proves Info is parented to
        // the main window and that no second one was made.
        QCOMPARE(window_->findChildren<Info*>().size(), 1);
        QVERIFY(again->isVisible());

        // Closed by its close box, it is opened afresh next time.
        QVERIFY(first->close());
        // InfoWindow only reports null once the closed window has actually been deleted, so the
        // deferred deletion must run before the check.
        DeleteClosedWindows();
        QVERIFY(!window_->InfoWindow());
        QVERIFY(window_->findChildren<Info*>().isEmpty());
        QVERIFY(window_->isVisible());
        Info* reopened = OpenInfo();
        QVERIFY(reopened && reopened->isVisible());
        QCOMPARE(window_->findChildren<Info*>().size(), 1);
    }

    // From the keyboard: Alt+I opens it (the caption stays "Info"),
    // Escape and Ctrl+W close it; it reads as a frame. Alt+F opens the
    // File menu, whose caption stays "File".
    // A screen reader reads what has the focus: the window opens on its
    // title, and Tab walks through every text in reading order, each read by
    // its words.
    void tabReadsEveryTextInOrder() {
        Info* info = OpenInfo();
        QVERIFY(QTest::qWaitForWindowExposed(info));
        QApplication::setActiveWindow(info);
        QTRY_COMPARE(QApplication::activeWindow(), info);
        // The window opens with focus on the title label, which is the first entry in the expected
        // reading order.
        QTRY_COMPARE(QApplication::focusWidget(), Label(info, "Label1"));
        QStringList heard;
        // Ten Tab presses for ten texts. The eleventh focus position must wrap back to the title,
        // which is checked after the loop.
        for (int i = 0; i < 10; ++i) {
            heard << QAccessible::queryAccessibleInterface(QApplication::focusWidget())->text(QAccessible::Name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The version and disclaimer are compared through Info's own constants, so only the other
        // eight texts are fixed here.
        QCOMPARE(heard, (QStringList{"Kelvora image decoder", "Copyright (c) 2018 Quelt",
                                     "Published under the ISC licence.", "Quelt", Info::kVersionLine, "Homepage:",
                                     "quelt.example.org", "e-mail:", "quelt@example.org", Info::kDisclaimer}));
        QCOMPARE(QApplication::focusWidget(), Label(info, "Label1"));  // round again
    }

    void keyboardOpensAndClosesIt() {
        QMenu* file = window_->findChild<QMenu*>(QStringLiteral("MnuFile"));
        QCOMPARE(file->title(), QStringLiteral("File"));
        QCOMPARE(window_->findChild<QAction*>(QStringLiteral("MnuInfo"))->text(), QStringLiteral("Info"));
        QApplication::setActiveWindow(window_.get());
        QTRY_COMPARE(QApplication::activeWindow(), window_.get());
        QTest::keyClick(window_.get(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        file->close();
        QTRY_VERIFY(!file->isVisible());

        for (const QKeySequence& close : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            QApplication::setActiveWindow(window_.get());
            QTRY_COMPARE(QApplication::activeWindow(), window_.get());
            QTest::keyClick(window_.get(), Qt::Key_I, Qt::AltModifier);
            Info* info = window_->InfoWindow();
            QVERIFY(info && info->isVisible());
            // The accessibility role checked is Window, which is how the window reads to a screen
            // reader.
            QCOMPARE(QAccessible::queryAccessibleInterface(info)->role(), QAccessible::Window);
            QApplication::setActiveWindow(info);
            QTRY_COMPARE(QApplication::activeWindow(), info);
            QTest::keySequence(info, close);
            // Either result counts as closed: Info already deleted, or still present but hidden.
            // The failure message names the key that did not close it.
            QTRY_VERIFY2(!window_->InfoWindow() || !window_->InfoWindow()->isVisible(), qPrintable(close.toString()));
            DeleteClosedWindows();
            QVERIFY(window_->isVisible());
        }
    }
};

// QTEST_MAIN creates the application object and runs each private slot, with init before it and
// cleanup after it. The moc include is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(InfoTest)
#include "InfoTest.moc"
