// The main window as a desktop program: the File menu's "Open Output
// Folder" and shortcuts, recordings dropped on the window, the dialog's
// remembered start folder, the output folder made on first use, and
// pictures opened in the desktop's viewer. Driven through object names.
#include <QAccessible>
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

#include "../gallery/tests/FolderHandlers.h"
#include "FakeDialogs.h"
#include "Form1.h"
#include "KissRecording.h"

using Outcome = FileSelection::Outcome;

// Takes the URLs the window asks the desktop to open, instead of a viewer
// or a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.append(url); }
};

class Form1DesktopTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settings_;  // the settings of all windows of this test
    std::unique_ptr<QTemporaryDir> in_;
    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<Form1> window_;
    UrlCatcher catcher_;
    FolderHandlers folderHandlers_;

    template <class T>
    T* Find(const char* name) const {
        T* object = window_->findChild<T*>(QString::fromLatin1(name));
        if (!object) qFatal("Form1 has no %s named %s", T::staticMetaObject.className(), name);
        return object;
    }
    QStringList Entries(const char* name) const {
        const QAbstractItemModel* model = Find<QListView>(name)->model();
        QStringList entries;
        for (int i = 0; i < model->rowCount(); ++i) entries.append(model->index(i, 0).data().toString());
        return entries;
    }
    // The pass runs beside the window: waits for it to end.
    void Settle() { QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 30000); }
    // The whole status line: a line too long for the label is cut short,
    // and its tooltip holds all of it.
    QString Status() const {
        const QLabel* label = Find<QLabel>("Label3");
        if (label->toolTip().isEmpty()) return label->text();
        QTextDocument tip;
        tip.setHtml(label->toolTip());
        return tip.toPlainText();
    }
    QString InPath(const QString& name) const { return in_->path() + QLatin1Char('/') + name; }

    // An icon of `size` pixels in a recording named `name`.
    QString RecordIcon(const QString& name, int size) const {
        const QString path = InPath(name);
        if (!kiss::WriteFile(path, kiss::IconFrame(kiss::Picture(size, size, "BMP")))) qFatal("can't write %s", qPrintable(path));
        return path;
    }

    QList<QSize> IconSizes() {
        QList<QSize> sizes;
        auto* list = Find<QListView>("List4");
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            list->setCurrentIndex(list->model()->index(row, 0));
            sizes.append(Find<QLabel>("Image1")->pixmap().size());
        }
        return sizes;
    }

    void Drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(300, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &drop);
        Settle();
    }

private slots:
    void initTestCase() {
        QVERIFY(settings_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_.path());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher_, "Open");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init() {
        QSettings().clear();
        catcher_.urls.clear();
        // A desktop with a file manager set to open folders.
        folderHandlers_.Set(QStringLiteral("files.desktop"));
        in_ = std::make_unique<QTemporaryDir>();
        out_ = std::make_unique<QTemporaryDir>();
        QVERIFY(in_->isValid() && out_->isValid());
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
        in_.reset();
    }

    void fileMenuHasOutputFolderBetweenOpenAndExit() {
        const QList<QAction*> entries = Find<QMenu>("MnuFile")->actions();
        auto* open = Find<QAction>("MnuOpenKISSFile");
        auto* folder = Find<QAction>("MnuOpenOutputFolder");
        auto* exit = Find<QAction>("MenuFileExit");
        QCOMPARE(folder->text(), QStringLiteral("Open Output Folder"));
        QCOMPARE(entries.first(), open);
        QCOMPARE(entries.last(), exit);
        QVERIFY(entries.contains(folder));
        QCOMPARE(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    }

    void shortcutsRunTheirCommands() {
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_->filtersSeen.size(), 1);
        QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window_->isVisible());
    }

    void openOutputFolderShowsItAndMakesItFirst() {
        const QString folder = out_->path() + QStringLiteral("/Pictures/Kelvora Image Decoder");
        window_->SetOutputDirectory(QFile::encodeName(folder).toStdString());
        Find<QAction>("MnuOpenOutputFolder")->trigger();
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(catcher_.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }

    // xdg-open starts and reports success whether or not any file manager
    // opens: a desktop without an application for folders is found
    // beforehand, and the status line says why nothing opens.
    void openOutputFolderSaysWhyNoFileManagerCame() {
        QVERIFY2(FolderHandlers::CanAsk(), "xdg-mime (package xdg-utils) is needed to tell");
        const struct {
            const char* application;
            bool installed;
            QString reason;
        } desktops[] = {
            {"", false, QStringLiteral("no application is set to open folders")},
            {"gone.desktop", false, QStringLiteral("gone.desktop, the application set to open folders, is not installed")},
        };
        const QString folder = out_->path();
        for (const auto& desktop : desktops) {
            folderHandlers_.Set(QString::fromLatin1(desktop.application), desktop.installed);
            catcher_.urls.clear();
            Find<QAction>("MnuOpenOutputFolder")->trigger();
            QVERIFY2(catcher_.urls.isEmpty(), desktop.application);
            QCOMPARE(Status(), QStringLiteral("Could not show the folder %1: %2").arg(folder, desktop.reason));
            QCOMPARE(Find<QLabel>("Label3")->accessibleName(), Status());
        }
        // An application in a subfolder of the applications folder counts.
        folderHandlers_.Set(QStringLiteral("kde4-files.desktop"), false);
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/kde4")));
        QFile entry(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/kde4/files.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Files\nExec=true\n");
        entry.close();
        Find<QAction>("MnuOpenOutputFolder")->trigger();
        QCOMPARE(catcher_.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});

        // Without xdg-utils nothing can be asked: the desktop's own answer
        // decides.
        FolderHandlers::WithoutXdgUtils bare;
        folderHandlers_.Set(QString());
        catcher_.urls.clear();
        Find<QAction>("MnuOpenOutputFolder")->trigger();
        QCOMPARE(catcher_.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }

    // Alt+F opens the File menu as its mnemonic would: on its first
    // command, which Enter runs and a screen reader reads at once.
    void altFOpensTheFileMenuOnItsFirstCommand() {
        QApplication::setActiveWindow(window_.get());
        QTRY_COMPARE(QApplication::activeWindow(), window_.get());
        QTest::keyClick(window_.get(), Qt::Key_F, Qt::AltModifier);
        auto* menu = Find<QMenu>("MnuFile");
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->activeAction(), Find<QAction>("MnuOpenKISSFile"));
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE(dialogs_->filtersSeen.size(), 1);
    }

    // What a screen reader reads: the status line as the window's status
    // bar, by its whole text; a thumbnail's entry by its name, then its
    // description and what the list shows only in colour and tooltip.
    void listsAndStatusLineReadToAScreenReader() {
        window_->OpenFiles({QStringLiteral(KSS_SAMPLE_RECORDING)});
        Settle();
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(Find<QLabel>("Label3"));
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral(KSS_SAMPLE_RECORDING));
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("Status"));

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Find<QListView>("List6"));
        QCOMPARE(list->childCount(), 9);
        QAccessibleInterface* last = list->child(8);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("thumb_4B560109.jpg"));
        const QString said = last->text(QAccessible::Description);
        QVERIFY2(said.startsWith(QStringLiteral("Mountain ridges in the morning haze")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Incomplete: chunk 6 missing")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Received 2026-12-13T")), qPrintable(said));
        const QString whole = list->child(0)->text(QAccessible::Description);
        QVERIFY2(!whole.contains(QStringLiteral("Incomplete")) && whole.contains(QStringLiteral("Received")), qPrintable(whole));
    }

    // A keyboard user stops a long open with Escape wherever the focus is
    // in the window: on a list, too, and while the list is being filled.
    void escapeCancelsWithTheFocusOnAList() {
        const QString pipe = InPath("z.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        RecordIcon("a.kss", 5);
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        for (const char* name : {"List4", "List6"}) {
            window_->OpenFiles({InPath("a.kss"), pipe});
            QTRY_COMPARE(Find<QLabel>("Label3")->text(), pipe);
            auto* list = Find<QListView>(name);
            list->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
            QTest::keyClick(list, Qt::Key_Escape);
            QTRY_VERIFY2(!window_->Busy(), name);
            QVERIFY2(Status().startsWith(QStringLiteral("Decoding cancelled")), qPrintable(Status()));
        }
    }

    void outputFolderIsMadeOnFirstUse() {
        const QString folder = out_->path() + QStringLiteral("/missing/Kelvora Image Decoder");
        window_->SetOutputDirectory(QFile::encodeName(folder).toStdString());
        window_->OpenFiles({RecordIcon("one.kss", 5)});
        Settle();
        QCOMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/icon_1.bmp")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/thumb_description.txt")));
    }

    void doubleClickOpensThePictureInTheViewer() {
        window_->OpenFiles({RecordIcon("one.kss", 5)});
        Settle();
        auto* list = Find<QListView>("List4");
        const QPoint centre = list->visualRect(list->model()->index(0, 0)).center();
        // What a mouse sends: a click, then the second press as a double-click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(catcher_.urls, QList<QUrl>{QUrl::fromLocalFile(out_->path() + QStringLiteral("/icon_1.bmp"))});

        // A picture that is gone by now is named on the status line instead.
        QVERIFY(QFile::remove(out_->path() + QStringLiteral("/icon_1.bmp")));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        QCOMPARE(catcher_.urls.size(), 1);
        QVERIFY2(Find<QLabel>("Label3")->text().startsWith(QStringLiteral("Could not show ")), qPrintable(Status()));
    }

    void droppedFilesAreOneSelectionInCaseInsensitiveOrder() {
        const QString b = RecordIcon("b.kss", 3);
        const QString a = RecordIcon("A.kss", 5);
        const QString c = RecordIcon("C.kss", 7);
        Drop({QUrl::fromLocalFile(b), QUrl::fromLocalFile(c), QUrl::fromLocalFile(a)});
        QCOMPARE(window_->Selection().size(), std::size_t{3});
        QCOMPARE(IconSizes(), (QList<QSize>{{5, 5}, {3, 3}, {7, 7}}));
        QCOMPARE(Status(), c);
        QVERIFY(dialogs_->filtersSeen.isEmpty());
    }

    void droppedFolderAndRemoteUrlAreSkippedWithAWord() {
        const QString file = RecordIcon("one.kss", 5);
        QVERIFY(QDir(in_->path()).mkdir(QStringLiteral("folder.kss")));
        Drop({QUrl::fromLocalFile(InPath("folder.kss")), QUrl(QStringLiteral("https://example.org/two.kss")),
              QUrl::fromLocalFile(file)});
        QCOMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QCOMPARE(window_->Selection().size(), std::size_t{1});
        QCOMPARE(Status(), QStringLiteral("Skipped folder ") + InPath("folder.kss") +
                               QStringLiteral("; skipped https://example.org/two.kss (not a local file); ") + file);
        QVERIFY(Find<QLabel>("Label3")->text().startsWith(QStringLiteral("Skipped folder ")));

        // Nothing but a folder: no pass, and the line says why.
        Drop({QUrl::fromLocalFile(InPath("folder.kss"))});
        QCOMPARE(window_->Selection().size(), std::size_t{1});
        QCOMPARE(Entries("List4"), QStringList{"icon_1.bmp"});
        QCOMPARE(Status(), QStringLiteral("Skipped folder ") + InPath("folder.kss") + QStringLiteral("; ") + file);
    }

    void dragWithoutUrlsIsRefused() {
        QMimeData data;
        data.setText(QStringLiteral("icon_1.bmp"));
        QDragEnterEvent enter(QPoint(300, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(window_.get(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    // The dialog can name at most 2048 characters of files; a drop can't
    // overflow anything, so it has no such limit.
    void dropsHaveNoSelectionLengthLimit() {
        QList<QUrl> urls;
        qsizetype length = 0;
        for (int i = 0; length <= 3 * Dialogs::kMaxSelectionText; ++i) {
            const QString path = RecordIcon(QStringLiteral("%1-%2.kss").arg(i, 3, 10, QLatin1Char('0')).arg(QString(60, 'r')), 4);
            urls.append(QUrl::fromLocalFile(path));
            length += path.size();
        }
        Drop(urls);
        QVERIFY(dialogs_->messages.isEmpty());
        QCOMPARE(Find<QListView>("List4")->model()->rowCount(), urls.size());
    }

    void dialogStartsInTheFolderOfTheLastRecording() {
        // The first time: the home folder.
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QCOMPARE(dialogs_->startFolders, QStringList{QDir::homePath()});

        RecordIcon("one.kss", 5);
        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"one.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        Settle();
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QCOMPARE(dialogs_->startFolders.last(), in_->path());

        // Files opened any other way count as well.
        QTemporaryDir other;
        const QString dropped = other.path() + QStringLiteral("/dropped.kss");
        QVERIFY(kiss::WriteFile(dropped, kiss::IconFrame(kiss::Picture(4, 4, "BMP"))));
        Drop({QUrl::fromLocalFile(dropped)});

        // Remembered across runs: a new window starts there too.
        window_.reset();
        FakeDialogs dialogs;
        Form1 next(&dialogs);
        next.MnuOpenKISSFileClick();
        QCOMPARE(dialogs.startFolders, QStringList{other.path()});

        // A remembered folder that is gone: the home folder again.
        QVERIFY(other.remove());
        next.MnuOpenKISSFileClick();
        QCOMPARE(dialogs.startFolders.last(), QDir::homePath());
    }
};

QTEST_MAIN(Form1DesktopTest)
#include "Form1DesktopTest.moc"
