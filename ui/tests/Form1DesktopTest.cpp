// The main window as a desktop program: the File menu's "Open Output
// Folder" and shortcuts, recordings dropped on the window, the dialog's
// remembered start folder, the output folder made on first use, and
// pictures opened in the desktop's viewer. Driven through object names.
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
