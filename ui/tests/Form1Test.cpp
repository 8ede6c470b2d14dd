// Drives the real main window through its object names: opening recordings
// through a fake file dialog, the lists, the previews, the status line, the
// too-long selection, cancelling, Exit and the window's layout.
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "FakeDialogs.h"
#include "Form1.h"
#include "Info.h"
#include "KissRecording.h"

using Outcome = FileSelection::Outcome;

class Form1Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> in_;   // recordings
    std::unique_ptr<QTemporaryDir> out_;  // what the window writes
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<Form1> window_;

    template <class T>
    T* Find(const char* name) const {
        T* object = window_->findChild<T*>(QString::fromLatin1(name));
        if (!object) qFatal("Form1 has no %s named %s", T::staticMetaObject.className(), name);
        return object;
    }
    QListView* List(const char* name) const { return Find<QListView>(name); }
    static int Count(const QListView* list) { return list->model()->rowCount(); }
    static QString Entry(const QListView* list, int row) {
        return list->model()->index(row, 0).data(Qt::DisplayRole).toString();
    }
    QLabel* Label(const char* name) const { return Find<QLabel>(name); }

    QString InPath(const QString& name) const { return in_->path() + QLatin1Char('/') + name; }
    QString OutPath(const QString& name) const { return out_->path() + QLatin1Char('/') + name; }

    void Record(const QString& name, const QByteArray& bytes) const {
        QVERIFY(kiss::WriteFile(InPath(name), bytes));
    }

    // Runs the open command and waits for the pass it starts to end.
    void TriggerOpen() {
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 30000);
    }
    // Chooses `names` in the recordings folder and runs the open command.
    void Open(const QStringList& names) {
        dialogs_->answers.append({Outcome::Chosen, in_->path(), names});
        TriggerOpen();
    }
    void Answer(Outcome outcome) {
        dialogs_->answers.append({outcome, QString(), {}});
        TriggerOpen();
    }

    static QStringList Entries(const QListView* list) {
        QStringList entries;
        for (int i = 0; i < Count(list); ++i) entries.append(Entry(list, i));
        return entries;
    }

    void Click(const char* listName, int row) const {
        QListView* list = List(listName);
        QVERIFY(row < Count(list));
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    // Two icons, three thumbnails but only two descriptions, and frames the
    // window must not show: an unknown frame type and a non-data frame.
    static QByteArray PicturesRecording() {
        return kiss::IconFrame(kiss::Picture(24, 16, "BMP")) +
               kiss::DescriptionFrame("Gr\xFC\xDF" "e aus K\xF6ln") +
               kiss::ThumbnailFrames(0x00A1B2C3, kiss::Picture(64, 48, "JPEG")) +
               kiss::Frame(kiss::Filler() + QByteArray("\x03 other frame type")) +
               kiss::IconFrame(kiss::Picture(8, 8, "BMP", Qt::blue)) +
               kiss::Frame(kiss::Filler() + QByteArray("\x02\x00\x10 not a data frame"), 0x09) +
               kiss::DescriptionFrame("<b>Harbour</b> at dusk") +
               kiss::ThumbnailFrames(0x0BADCAFE, kiss::Picture(40, 30, "JPEG", Qt::darkGreen)) +
               kiss::ThumbnailFrames(0x00000003, kiss::Picture(20, 10, "JPEG", Qt::yellow));
    }

    // KSS_SCREENSHOTS names a folder for pictures of what the user sees:
    // the window, and the tooltip of the description under the mouse.
    void SaveScreenshots(const QString& name) const {
        const QString folder = qEnvironmentVariable("KSS_SCREENSHOTS");
        if (folder.isEmpty()) return;
        window_->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        QLabel* label = Label("Label2");
        QToolTip::showText(label->mapToGlobal(QPoint(20, 10)), label->toolTip(), label);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral("-tooltip.png"));
        QToolTip::hideText();
    }

    QStringList OutputFiles() const { return QDir(out_->path()).entryList(QDir::Files, QDir::Name); }

private slots:
    void init() {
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

    void elementsSitWhereTheLayoutSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("icon list") << "List4" << QRect(8, 16, 105, 121);
        QTest::newRow("icon preview") << "Image1" << QRect(120, 16, 49, 49);
        QTest::newRow("thumbnail list") << "List6" << QRect(176, 16, 145, 121);
        QTest::newRow("thumbnail preview") << "Image2" << QRect(328, 16, 49, 49);
        QTest::newRow("description label") << "Label2" << QRect(328, 120, 337, 17);
        QTest::newRow("status line") << "Label3" << QRect(8, 152, 577, 17);
    }
    void elementsSitWhereTheLayoutSays() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        auto* widget = window_->findChild<QWidget*>(name);
        QVERIFY(widget);
        QVERIFY(widget->isVisible());
        QCOMPARE(widget->parentWidget(), window_->centralWidget());
        QCOMPARE(widget->geometry(), geometry);
    }

    void windowHasFixedInnerAreaBelowMenuBar() {
        const int menuHeight = window_->menuBar()->height();
        QVERIFY(menuHeight > 0);
        QCOMPARE(window_->centralWidget()->geometry(), QRect(0, menuHeight, 680, 181));
        QCOMPARE(window_->size(), QSize(680, 181 + menuHeight));
        QCOMPARE(window_->minimumSize(), window_->size());
        QCOMPARE(window_->maximumSize(), window_->size());

        QCOMPARE(window_->windowTitle(), QStringLiteral("Kelvora Image Decoder (Quelt)"));
        const Qt::WindowFlags flags = window_->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!window_->windowIcon().isNull());

        QCOMPARE(window_->palette().color(QPalette::Window), QColor(240, 240, 240));
        QCOMPARE(Label("Label3")->palette().color(QPalette::WindowText), QColor(128, 128, 128));

        QCOMPARE(window_->frameGeometry().center(), window_->screen()->availableGeometry().center());
    }

    void startsEmptyAndWritesBesideTheProgram() {
        QCOMPARE(Count(List("List4")), 0);
        QCOMPARE(Count(List("List6")), 0);
        QVERIFY(Label("Label2")->text().isEmpty());
        QVERIFY(Label("Label3")->text().isEmpty());
        QVERIFY(Label("Image1")->pixmap().isNull());
        QVERIFY(Label("Image2")->pixmap().isNull());

        // The executable's folder as Qt finds it, from a working directory
        // elsewhere, so that falling back to the working directory shows.
        const QString working = QDir::currentPath();
        QVERIFY(QDir::setCurrent(in_->path()));
        const Form1 fresh(dialogs_.get());
        QVERIFY(QDir::setCurrent(working));
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(fresh.OutputDirectory().string())),
                 QCoreApplication::applicationDirPath());
    }

    void menusHoldTheCommands() {
        auto* file = Find<QMenu>("MnuFile");
        QCOMPARE(file->title(), QStringLiteral("File"));
        QCOMPARE(window_->menuBar()->actions().size(), 2);
        QCOMPARE(window_->menuBar()->actions().at(0), file->menuAction());

        const QList<QAction*> entries = file->actions();
        // Later entries sit between the two (Form1DesktopTest).
        QVERIFY(entries.size() >= 2);
        QCOMPARE(entries.first(), Find<QAction>("MnuOpenKISSFile"));
        QCOMPARE(entries.first()->text(), QStringLiteral("Open KISS File"));
        QCOMPARE(entries.last(), Find<QAction>("MenuFileExit"));
        QCOMPARE(entries.last()->text(), QStringLiteral("Exit"));
        const qsizetype connect = entries.indexOf(Find<QAction>("MnuConnectTNC"));
        QVERIFY(connect > 0);
        QCOMPARE(entries.at(connect)->text(), QStringLiteral("Connect to TNC..."));
        QCOMPARE(entries.at(connect + 1), Find<QAction>("MnuDisconnect"));
        QCOMPARE(entries.at(connect + 1)->text(), QStringLiteral("Disconnect"));
        QVERIFY(!entries.at(connect + 1)->isEnabled());

        // "Info" is a command on the bar, not a menu.
        auto* info = Find<QAction>("MnuInfo");
        QCOMPARE(window_->menuBar()->actions().at(1), info);
        QCOMPARE(info->text(), QStringLiteral("Info"));
        QVERIFY(!info->menu());
    }

    void openListsWhatTheRecordingHolds() {
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});

        const QStringList filters = {QStringLiteral("KISS Files (*.kss)"), QStringLiteral("All Files (*.*)")};
        QCOMPARE(dialogs_->filtersSeen, QList<QStringList>{filters});
        QCOMPARE(Entries(List("List4")), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        QCOMPARE(Entries(List("List6")),
                 QStringList({"thumb_00A1B2C3.jpg", "thumb_0BADCAFE.jpg", "thumb_00000003.jpg"}));
        QCOMPARE(Label("Label3")->text(), InPath("pictures.kss"));
        QVERIFY(OutputFiles().contains("thumb_description.txt"));
    }

    void clickShowsPictureAtItsSize_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("row");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("description");  // null: an icon, label untouched
        QTest::addColumn<bool>("afterImageError");    // the entry clicked first can't be shown
        QTest::newRow("first icon") << "List4" << 0 << QSize(24, 16) << QString() << false;
        QTest::newRow("second icon") << "List4" << 1 << QSize(8, 8) << QString() << false;
        QTest::newRow("thumbnail, Latin-1 description")
            << "List6" << 0 << QSize(64, 48) << QStringLiteral("Gr\u00FC\u00DFe aus K\u00F6ln") << false;
        QTest::newRow("thumbnail, description shown as text")
            << "List6" << 1 << QSize(40, 30) << QStringLiteral("<b>Harbour</b> at dusk") << false;
        QTest::newRow("thumbnail without description") << "List6" << 2 << QSize(20, 10) << QString("") << false;
        QTest::newRow("a good thumbnail after one that gave Image Error shows its picture and description again")
            << "List6" << 0 << QSize(64, 48) << QStringLiteral("Gr\u00FC\u00DFe aus K\u00F6ln") << true;
    }
    void clickShowsPictureAtItsSize() {
        QFETCH(QString, list);
        QFETCH(int, row);
        QFETCH(QSize, size);
        QFETCH(QString, description);
        QFETCH(bool, afterImageError);
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});

        const bool icon = list == "List4";
        // Another entry first, so that the preview and the label have to change.
        const int before = (row + 1) % (icon ? 2 : 3);
        if (afterImageError) QVERIFY(kiss::WriteFile(OutPath(Entry(List(list.toLatin1().constData()), before)), ""));
        // An icon leaves the description of the thumbnail shown before it.
        if (icon) Click("List6", 1);
        Click(list.toLatin1().constData(), before);
        if (afterImageError) QCOMPARE(Label("Label2")->text(), QStringLiteral("Image Error"));
        Click(list.toLatin1().constData(), row);

        QLabel* preview = Label(icon ? "Image1" : "Image2");
        QCOMPARE(preview->pixmap().size(), size);
        QCOMPARE(preview->geometry(), QRect(QPoint(icon ? 120 : 328, 16), size));
        QCOMPARE(Label("Label2")->text(), icon ? QStringLiteral("<b>Harbour</b> at dusk") : description);
    }

    void thumbnailThatCannotBeShown_data() {
        QTest::addColumn<QByteArray>("replacement");  // empty: file removed
        QTest::addColumn<bool>("shownBefore");
        QTest::newRow("empty file, first click") << QByteArray("") << false;
        QTest::newRow("empty file, clicked again") << QByteArray("") << true;
        QTest::newRow("not a picture") << QByteArray("plain text, no JPEG") << true;
        QTest::newRow("file gone") << QByteArray() << true;
    }
    void thumbnailThatCannotBeShown() {
        QFETCH(QByteArray, replacement);
        QFETCH(bool, shownBefore);
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});
        if (shownBefore) {
            Click("List6", 0);
            QVERIFY(!Label("Image2")->pixmap().isNull());
        }

        const QString file = OutPath("thumb_00A1B2C3.jpg");
        if (replacement.isNull()) QVERIFY(QFile::remove(file));
        else QVERIFY(kiss::WriteFile(file, replacement));
        Click("List6", 0);

        QCOMPARE(Label("Label2")->text(), QStringLiteral("Image Error"));
        QVERIFY(Label("Image2")->pixmap().isNull());
        QCOMPARE(Label("Image2")->geometry(), QRect(328, 16, 49, 49));
    }

    void iconThatCannotBeShownClearsPreview() {
        // An icon frame with length 0 gives an empty icon file.
        Record("icons.kss", kiss::IconFrame(kiss::Picture(24, 16, "BMP")) + kiss::IconFrame(QByteArray()) +
                                kiss::DescriptionFrame("Lighthouse") +
                                kiss::ThumbnailFrames(0x00C0FFEE, kiss::Picture(16, 16, "JPEG")));
        Open({"icons.kss"});
        Click("List6", 0);
        QCOMPARE(Label("Label2")->text(), QStringLiteral("Lighthouse"));
        Click("List4", 0);
        QVERIFY(!Label("Image1")->pixmap().isNull());
        Click("List4", 1);
        QVERIFY(Label("Image1")->pixmap().isNull());
        QCOMPARE(Label("Image1")->geometry(), QRect(120, 16, 49, 49));
        // The icon preview has nothing to do with the description.
        QCOMPARE(Label("Label2")->text(), QStringLiteral("Lighthouse"));
        QVERIFY(!Label("Image2")->pixmap().isNull());
    }

    void keyboardSelectionShowsEntry() {
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});
        Click("List6", 0);
        QTest::keyClick(List("List6"), Qt::Key_Down);
        QCOMPARE(Label("Image2")->pixmap().size(), QSize(40, 30));
        QCOMPARE(Label("Label2")->text(), QStringLiteral("<b>Harbour</b> at dusk"));
    }

    // A list that gets the focus without a click (Tab, a dialog or menu
    // that closes, another window given up) shows nothing; a key that
    // moves the selection does.
    void focusWithoutAClickShowsNothing() {
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::ActiveWindowFocusReason, Qt::PopupFocusReason,
                                             Qt::OtherFocusReason}) {
            for (const char* name : {"List4", "List6"}) {
                Find<QWidget>("Label3")->setFocus();  // away first, so that the list gets it anew
                List(name)->setFocus(reason);
                QVERIFY(List(name)->hasFocus());
            }
        }
        // The lists did make a row current, as Qt does on focus ...
        QVERIFY(List("List4")->currentIndex().isValid());
        // ... and nothing is shown for it.
        QVERIFY(Label("Image1")->pixmap().isNull());
        QVERIFY(Label("Image2")->pixmap().isNull());
        QVERIFY(Label("Label2")->text().isEmpty());

        QTest::keyClick(List("List6"), Qt::Key_Down);
        const int row = List("List6")->currentIndex().row();
        QVERIFY(row >= 0);
        const QList<QSize> sizes = {{64, 48}, {40, 30}, {20, 10}};
        QCOMPARE(Label("Image2")->pixmap().size(), sizes[row]);
        QVERIFY(Label("Image1")->pixmap().isNull());
    }

    void dialogWithoutChoiceChangesNothing_data() {
        QTest::addColumn<bool>("afterPass");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("cancel on first use") << false << Outcome::Cancelled;
        QTest::newRow("dialog failure on first use") << false << Outcome::Failed;
        QTest::newRow("cancel after a pass") << true << Outcome::Cancelled;
        QTest::newRow("dialog failure after a pass") << true << Outcome::Failed;
    }
    void dialogWithoutChoiceChangesNothing() {
        QFETCH(bool, afterPass);
        QFETCH(Outcome, outcome);
        if (afterPass) {
            Record("pictures.kss", PicturesRecording());
            Open({"pictures.kss"});
        }
        const QStringList icons = Entries(List("List4"));
        const QStringList thumbnails = Entries(List("List6"));
        const QString status = Label("Label3")->text();
        const QStringList files = OutputFiles();
        QFile index(OutPath("thumb_description.txt"));
        const QByteArray pairs = index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray();
        index.close();

        Answer(outcome);

        QCOMPARE(dialogs_->filtersSeen.size(), afterPass ? 2 : 1);
        QCOMPARE(Entries(List("List4")), icons);
        QCOMPARE(Entries(List("List6")), thumbnails);
        QCOMPARE(Label("Label3")->text(), status);
        QCOMPARE(OutputFiles(), files);
        QVERIFY(index.open(QIODevice::ReadOnly) || !afterPass);
        QCOMPARE(index.readAll(), pairs);
        QVERIFY(dialogs_->messages.isEmpty());
    }

    // The dialog names the chosen files in at most 2048 characters: the
    // folder, then each name after a separator (or one file's full path).
    void tooLongSelection_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("length");
        QTest::newRow("several files, 2048 characters") << 9 << 2048;
        QTest::newRow("several files, 2049 characters") << 9 << 2049;
        QTest::newRow("one file, 2048 characters") << 1 << 2048;
        QTest::newRow("one file, 2049 characters") << 1 << 2049;
    }
    void tooLongSelection() {
        QFETCH(int, files);
        QFETCH(int, length);
        Record("pictures.kss", PicturesRecording());
        Open({"pictures.kss"});
        const QStringList icons = Entries(List("List4"));
        const QString status = Label("Label3")->text();
        const std::vector<std::string> selection = window_->Selection();

        // Names that don't exist, spread evenly over `length` characters.
        const QString directory = in_->path();
        QStringList names;
        int left = length - static_cast<int>(directory.size());
        for (int i = files; i >= 1; --i) {
            const int size = left / i - 1;  // one separator before each name
            QString name = QString(size - 4, QLatin1Char(files == 1 ? 'a' : 'a' + i)) + QStringLiteral(".kss");
            if (files == 1) name.replace(50, 1, QLatin1Char('/'));  // a name too long for one folder
            names.append(name);
            left -= size + 1;
        }
        QCOMPARE(left, 0);
        dialogs_->answers.append({Outcome::Chosen, directory, names});
        TriggerOpen();

        if (length <= 2048) {
            QVERIFY(dialogs_->messages.isEmpty());
            QCOMPARE(window_->Selection().size(), static_cast<std::size_t>(files));
            QVERIFY(Label("Label3")->text().startsWith(QStringLiteral("Could not process ")));
            return;
        }
        QCOMPARE(dialogs_->messages.size(), 1);
        QCOMPARE(dialogs_->messages[0].title, QStringLiteral("Kelvora Image Decoder"));
        QCOMPARE(dialogs_->messages[0].text, QStringLiteral("Es wurden zu viele Dateien ausgewählt!"));
        QCOMPARE(window_->Selection(), selection);
        QCOMPARE(Entries(List("List4")), icons);
        QCOMPARE(Label("Label3")->text(), status);
    }

    void selectionIsDecodedInCaseInsensitiveOrder() {
        // Case-sensitive order would be A, C, b.
        Record("b.kss", kiss::IconFrame(kiss::Picture(3, 3, "BMP")));
        Record("A.kss", kiss::IconFrame(kiss::Picture(5, 5, "BMP")));
        Record("C.kss", kiss::IconFrame(kiss::Picture(7, 7, "BMP")));
        Open({"b.kss", "A.kss", "C.kss"});

        const std::vector<std::string> expected = {
            QFile::encodeName(InPath("A.kss")).toStdString(),
            QFile::encodeName(InPath("b.kss")).toStdString(),
            QFile::encodeName(InPath("C.kss")).toStdString(),
        };
        QCOMPARE(window_->Selection(), expected);
        const QList<QSize> sizes = {{5, 5}, {3, 3}, {7, 7}};
        for (int row = 0; row < 3; ++row) {
            Click("List4", row);
            QCOMPARE(Label("Image1")->pixmap().size(), sizes[row]);
        }
        QCOMPARE(Label("Label3")->text(), InPath("C.kss"));
    }

    void secondOpenAddsToTheLists() {
        Record("first.kss", kiss::IconFrame(kiss::Picture(4, 4, "BMP")) + kiss::DescriptionFrame("first") +
                                kiss::ThumbnailFrames(0x11111111, kiss::Picture(16, 16, "JPEG")));
        Record("second.kss", kiss::IconFrame(kiss::Picture(6, 6, "BMP")) + kiss::DescriptionFrame("second") +
                                 kiss::ThumbnailFrames(0x22222222, kiss::Picture(32, 16, "JPEG")));
        Open({"first.kss"});
        Open({"second.kss"});

        QCOMPARE(Entries(List("List4")), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        QCOMPARE(Entries(List("List6")), QStringList({"thumb_11111111.jpg", "thumb_22222222.jpg"}));
        QCOMPARE(window_->Selection(),
                 std::vector<std::string>{QFile::encodeName(InPath("second.kss")).toStdString()});
        QCOMPARE(Label("Label3")->text(), InPath("second.kss"));
        Click("List6", 1);
        QCOMPARE(Label("Image2")->pixmap().size(), QSize(32, 16));
        QCOMPARE(Label("Label2")->text(), QStringLiteral("second"));
    }

    void failuresShowOnTheStatusLine_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("more");  // what follows the first failure
        QTest::newRow("one missing recording") << QStringList{"gone.kss", "pictures.kss"} << QString();
        QTest::newRow("two missing") << QStringList{"gone.kss", "lost.kss", "pictures.kss"}
                                     << QStringLiteral(" (and 1 more failure)");
        QTest::newRow("three missing") << QStringList{"gone.kss", "lost.kss", "missing.kss"}
                                       << QStringLiteral(" (and 2 more failures)");
    }
    void failuresShowOnTheStatusLine() {
        QFETCH(QStringList, chosen);
        QFETCH(QString, more);
        Record("pictures.kss", PicturesRecording());
        Open(chosen);

        const QString reason = QString::fromLocal8Bit(std::system_category().message(ENOENT));
        QCOMPARE(Label("Label3")->text(),
                 QStringLiteral("Could not process ") + InPath("gone.kss") + QStringLiteral(": ") + reason + more);
        // The recordings that could be read are still decoded.
        QCOMPARE(Count(List("List4")), chosen.contains("pictures.kss") ? 2 : 0);

        // The next pass without failures shows its last file again.
        Open({"pictures.kss"});
        QCOMPARE(Label("Label3")->text(), InPath("pictures.kss"));
    }

    // Text too long for its label ends with an ellipsis, and the tooltip has
    // all of it; the label keeps its place, size and font.
    void textThatDoesNotFitEndsWithAnEllipsis_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("description");  // for Label2
        QTest::addColumn<QString>("folder");          // of the recording, for Label3
        QTest::addColumn<QString>("toolTip");         // as it reads
        const QByteArray words = "Sunset over the harbour, seen from the old lighthouse on the northern pier, "
                                 "with three fishing boats coming home and the ferry waiting at the quay. END";
        QTest::newRow("long description") << "Label2" << words << QString() << QString::fromLatin1(words);
        QTest::newRow("description with line breaks")
            << "Label2" << QByteArray("Harbour\r\nat dusk") << QString() << QStringLiteral("Harbour\nat dusk");
        const QString deep = QString(120, QLatin1Char('d')) + QStringLiteral("/") + QString(100, QLatin1Char('e'));
        QTest::newRow("long path") << "Label3" << QByteArray() << deep << QString();
    }
    void textThatDoesNotFitEndsWithAnEllipsis() {
        QFETCH(QString, label);
        QFETCH(QByteArray, description);
        QFETCH(QString, folder);
        QFETCH(QString, toolTip);
        const QString recording = folder.isEmpty() ? QStringLiteral("pictures.kss") : folder + "/pictures.kss";
        QVERIFY(QDir(in_->path()).mkpath(QFileInfo(InPath(recording)).path()));
        Record(recording, kiss::DescriptionFrame(description) +
                              kiss::ThumbnailFrames(0x00A1B2C3, kiss::Picture(16, 16, "JPEG")));
        Open({recording});
        Click("List6", 0);
        if (toolTip.isNull()) toolTip = InPath(recording);

        QLabel* shown = Label(label.toLatin1().constData());
        QVERIFY2(shown->text().endsWith(QChar(0x2026)), qPrintable(shown->text()));
        QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->width());
        QTextDocument tip;
        tip.setHtml(shown->toolTip());
        QCOMPARE(tip.toPlainText(), toolTip);
        QCOMPARE(shown->geometry(), label == "Label2" ? QRect(328, 120, 337, 17) : QRect(8, 152, 577, 17));
        QCOMPARE(shown->font(), window_->font());
        if (label == "Label2") SaveScreenshots(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    void longFailureNoteKeepsEveryFailureInTheToolTip() {
        const QStringList chosen = {QString(150, QLatin1Char('x')) + ".kss", QString(150, QLatin1Char('y')) + ".kss",
                                    QString(150, QLatin1Char('z')) + ".kss"};
        Open(chosen);
        QLabel* status = Label("Label3");
        QVERIFY2(status->text().startsWith(QStringLiteral("Could not process ")), qPrintable(status->text()));
        QVERIFY(status->text().endsWith(QChar(0x2026)));
        QTextDocument tip;
        tip.setHtml(status->toolTip());
        const QStringList lines = tip.toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 3; ++i) QVERIFY2(lines[i].startsWith(InPath(chosen[i]) + ": "), qPrintable(lines[i]));
    }

    void exitAndCloseEndTheProgram_data() {
        QTest::addColumn<bool>("viaExit");
        QTest::newRow("Exit") << true;
        QTest::newRow("close box") << false;
    }
    void exitAndCloseEndTheProgram() {
        QFETCH(bool, viaExit);
        Find<QAction>("MnuInfo")->trigger();
        QPointer<Info> info = window_->InfoWindow();
        QVERIFY(info && info->isVisible());
        if (viaExit) Find<QAction>("MenuFileExit")->trigger();
        else QVERIFY(window_->close());

        QVERIFY(!window_->isVisible());
        QVERIFY(!info || !info->isVisible());
        // No window left open keeps the program running.
        for (const QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->objectName()));
    }

    // With KSS_SCREENSHOT_DIR set, saves what the window looks like now.
    void Screenshot(const QString& name) const {
        const QString dir = qEnvironmentVariable("KSS_SCREENSHOT_DIR");
        if (!dir.isEmpty()) window_->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Many icon frames (not pictures: the window only lists them).
    static QByteArray ManyIcons(int count, char fill) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) bytes += kiss::IconFrame(QByteArray(1000, fill));
        return bytes;
    }

    void passRunsWhileTheWindowGoesOn() {
        // The second recording is a named pipe: the pass waits for its bytes
        // with the first file decoded, and the window keeps working.
        Record("a.kss", ManyIcons(1500, 'a'));
        const QString pipe = InPath("z.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QAbstractItemModel* icons = List("List4")->model();
        bool grewDuringPass = false;
        bool shot = false;
        connect(icons, &QAbstractItemModel::rowsInserted, this, [&] {
            if (!window_->Busy()) return;
            grewDuringPass = true;
            if (!shot && Find<QProgressBar>("PassProgress")->value() > 0) {
                shot = true;
                Screenshot(QStringLiteral("pass-progress"));
            }
        });

        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"z.kss", "a.kss"}});
        auto* open = Find<QAction>("MnuOpenKISSFile");
        open->trigger();
        QVERIFY(window_->Busy());
        QVERIFY(!open->isEnabled());
        auto* bar = Find<QProgressBar>("PassProgress");
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->geometry(), QRect(592, 152, 40, 17));
        QVERIFY(Find<QPushButton>("PassCancel")->isVisible());
        // a.kss is decoded; the pass waits on the pipe and says so.
        QTRY_COMPARE(Label("Label3")->text(), pipe);
        QTRY_COMPARE(bar->value(), bar->maximum());  // all of a.kss; a pipe has no size
        QVERIFY2(bar->toolTip().startsWith(QStringLiteral("File 2 of 2, ")), qPrintable(bar->toolTip()));
        QVERIFY(window_->Busy());
        open->trigger();  // disabled: nothing happens
        QCOMPARE(dialogs_->filtersSeen.size(), 1);
        // Files that come another way (a drop, a second start) wait their turn.
        Record("later.kss", kiss::IconFrame(kiss::Picture(9, 9, "BMP")));
        window_->OpenFiles({InPath("later.kss")});
        QVERIFY(window_->Busy());

        std::thread writer([path = QFile::encodeName(pipe)] {
            if (std::FILE* file = std::fopen(path.constData(), "wb")) {
                const QByteArray bytes = ManyIcons(1500, 'z') + kiss::DescriptionFrame("from the pipe") +
                                         kiss::ThumbnailFrames(0x12345678, kiss::Picture(30, 20, "JPEG"));
                std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), file);
                std::fclose(file);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(!window_->Busy(), 30000);
        writer.join();

        QVERIFY(grewDuringPass);
        QCOMPARE(Count(List("List4")), 3001);
        QCOMPARE(Entry(List("List4"), 3000), QStringLiteral("icon_3001.bmp"));
        QCOMPARE(Entries(List("List6")), QStringList{"thumb_12345678.jpg"});
        QVERIFY(!bar->isVisible());
        QVERIFY(open->isEnabled());
        QCOMPARE(window_->Selection(), std::vector<std::string>{QFile::encodeName(InPath("later.kss")).toStdString()});
        QCOMPARE(Label("Label3")->text(), InPath("later.kss"));
        Click("List4", 3000);
        QCOMPARE(Label("Image1")->pixmap().size(), QSize(9, 9));
        Click("List6", 0);
        QCOMPARE(Label("Label2")->text(), QStringLiteral("from the pipe"));
    }

    // 3000 icons, descriptions and one-chunk thumbnails: long enough to be
    // stopped part way.
    static QByteArray LongRecording(int count = 3000) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            bytes += kiss::IconFrame(QByteArray(1000, 'i'));
            bytes += kiss::DescriptionFrame("picture " + QByteArray::number(i));
            bytes += kiss::ThumbnailFrames(static_cast<quint32>(i), QByteArray(200, 'j'));
        }
        return bytes;
    }

    void windowGoneDuringAPassStopsIt() {
        Record("long.kss", LongRecording());
        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"long.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QVERIFY(window_->Busy());
        window_.reset();  // no close first: the pass is stopped all the same
        QVERIFY(OutputFiles().filter(QStringLiteral("icon_")).size() < 3000);
    }

    // The recording is a named pipe that has given the first half of the
    // long recording and stays open: the pass is stopped part way through a
    // file, at a point the test knows, however fast the machine decodes.
    void closingDuringAPassKeepsWhatWasDecoded() {
        const QString pipe = InPath("long.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const QByteArray half = LongRecording(1500);
        std::atomic<bool> closed{false};
        std::thread writer([&] {
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
            if (fd < 0) return;
            for (qsizetype at = 0; at < half.size();) {
                const ssize_t n = ::write(fd, half.constData() + at, static_cast<std::size_t>(half.size() - at));
                if (n <= 0) break;
                at += n;
            }
            while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::close(fd);
        });
        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"long.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QVERIFY(window_->Busy());
        QTRY_COMPARE_WITH_TIMEOUT(Count(List("List6")), 1500, 30000);
        QVERIFY(window_->close());
        QVERIFY(!window_->isVisible());
        QTRY_VERIFY(!window_->Busy());
        closed = true;
        writer.join();

        const QStringList icons = Entries(List("List4"));
        const QStringList thumbnails = Entries(List("List6"));
        QCOMPARE(icons.size(), 1500);  // stopped, not run to the end
        // Every listed picture was written, and the index pairs exactly the
        // descriptions that were decoded: one per thumbnail, and at most one
        // that came before its thumbnail.
        const QStringList files = OutputFiles();
        QCOMPARE(files.filter(QStringLiteral("icon_")).size(), icons.size());
        QCOMPARE(files.filter(QStringLiteral("thumb_0")).size(), thumbnails.size());
        QFile index(OutPath("thumb_description.txt"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QByteArray expected;
        for (int i = 0; i < thumbnails.size(); ++i)
            expected += thumbnails[i].toLatin1() + " | picture " + QByteArray::number(i) + "\r\n";
        const QByteArray written = index.readAll();
        const QByteArray early = " | picture " + QByteArray::number(thumbnails.size()) + "\r\n";
        QVERIFY2(written == expected || written == expected + early, written.right(200).constData());
    }

    // Cancel (the button beside the progress bar, or Escape) stops a pass
    // that waits on a pipe nobody writes, and drops the selection waiting
    // behind it; the window stays, what was decoded stays listed and
    // written, and the index holds it.
    void cancelStopsAPassAndKeepsTheWindow() {
        Record("a.kss", kiss::IconFrame(kiss::Picture(8, 8, "BMP")) + kiss::DescriptionFrame("before the pipe") +
                            kiss::ThumbnailFrames(0x0000A0A0, kiss::Picture(16, 16, "JPEG")));
        Record("later.kss", kiss::IconFrame(kiss::Picture(9, 9, "BMP")));
        const QString pipe = InPath("z.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        for (const bool byKey : {false, true}) {
            dialogs_->answers.append({Outcome::Chosen, in_->path(), {"z.kss", "a.kss"}});
            Find<QAction>("MnuOpenKISSFile")->trigger();
            window_->OpenFiles({InPath("later.kss")});  // waits its turn
            QTRY_COMPARE(Label("Label3")->text(), pipe);
            auto* cancel = Find<QPushButton>("PassCancel");
            QVERIFY(cancel->isVisible());
            QVERIFY(!cancel->accessibleName().isEmpty());
            if (!byKey) Screenshot(QStringLiteral("pass-cancel"));
            if (byKey) QTest::keyClick(window_.get(), Qt::Key_Escape);
            else QTest::mouseClick(cancel, Qt::LeftButton);
            QTRY_VERIFY(!window_->Busy());
            QVERIFY(window_->isVisible());
            QVERIFY(!cancel->isVisible());
            QVERIFY(!Find<QProgressBar>("PassProgress")->isVisible());
            QVERIFY(Find<QAction>("MnuOpenKISSFile")->isEnabled());
            QVERIFY2(Label("Label3")->text().startsWith(QStringLiteral("Decoding cancelled")),
                     qPrintable(Label("Label3")->text()));
        }
        // a.kss twice, later.kss never.
        QCOMPARE(Entries(List("List4")), (QStringList{"icon_1.bmp", "icon_2.bmp"}));
        QCOMPARE(Entries(List("List6")), (QStringList{"thumb_0000A0A0.jpg", "thumb_0000A0A0.jpg"}));
        QCOMPARE(OutputFiles(), (QStringList{"icon_1.bmp", "icon_2.bmp", "thumb_0000A0A0.jpg", "thumb_chunks.txt",
                                             "thumb_description.txt"}));
        QFile index(OutPath("thumb_description.txt"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(index.readAll(), QByteArray("thumb_0000A0A0.jpg | before the pipe\r\n"
                                             "thumb_0000A0A0.jpg | before the pipe\r\n"));
    }

    // The progress bar's tooltip, once shown, follows the bar.
    void progressTooltipFollowsTheBar() {
        Record("a.kss", ManyIcons(1500, 'a'));
        const QString pipe = InPath("z.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"z.kss", "a.kss"}});
        auto* bar = Find<QProgressBar>("PassProgress");
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QTest::mouseMove(bar);
        QToolTip::showText(bar->mapToGlobal(QPoint(4, 4)), QStringLiteral("File 1 of 2, 0.0 MB of 0.0 MB decoded"), bar);
        QTRY_COMPARE(Label("Label3")->text(), pipe);
        QTRY_VERIFY(QToolTip::isVisible());
        QTRY_COMPARE(QToolTip::text(), bar->toolTip());
        QVERIFY2(QToolTip::text().startsWith(QStringLiteral("File 2 of 2, ")), qPrintable(QToolTip::text()));
        Find<QPushButton>("PassCancel")->click();
        QTRY_VERIFY(!window_->Busy());
    }

    // A pass that waits on a named pipe nobody writes: closing the window
    // ends it at once, and the index holds what the files before it gave.
    void closingWhileAPassWaitsOnAPipeEndsAtOnce() {
        Record("a.kss", kiss::IconFrame(kiss::Picture(8, 8, "BMP")) + kiss::DescriptionFrame("before the pipe") +
                            kiss::ThumbnailFrames(0x0000A0A0, kiss::Picture(16, 16, "JPEG")));
        const QString pipe = InPath("z.kss");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        dialogs_->answers.append({Outcome::Chosen, in_->path(), {"z.kss", "a.kss"}});
        Find<QAction>("MnuOpenKISSFile")->trigger();
        QTRY_COMPARE(Label("Label3")->text(), pipe);
        QCOMPARE(Entries(List("List4")), QStringList{"icon_1.bmp"});
        QVERIFY(window_->Busy());
        // Clicks while the pass waits show at once, one after the other.
        Click("List4", 0);
        Click("List6", 0);
        QCOMPARE(Label("Image1")->pixmap().size(), QSize(8, 8));
        QCOMPARE(Label("Image2")->pixmap().size(), QSize(16, 16));
        QCOMPARE(Label("Label2")->text(), QStringLiteral("before the pipe"));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(window_->close());
        window_.reset();  // what the program does next: it ends
        // A bound for a hang, not a measure of speed (that is about 100 ms).
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        QFile index(OutPath("thumb_description.txt"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QCOMPARE(index.readAll(), QByteArray("thumb_0000A0A0.jpg | before the pipe\r\n"));
    }

    void anEntrySaysWhereCopiesDisagreed() {
        // One thumbnail in two recordings; the second copy carries chunk 2
        // (bytes 800-999 of the six-chunk file) with one byte changed.
        QByteArray jpeg = kiss::Picture(60, 40, "JPEG");
        QVERIFY(jpeg.size() <= 6 * 200);
        jpeg.append(QByteArray(6 * 200 - jpeg.size(), '\0'));
        QByteArray changed = jpeg;
        changed[900] = static_cast<char>(changed[900] ^ 0x5A);
        Record("a.kss", kiss::ThumbnailFrames(0x0000000D, jpeg));
        Record("b.kss", kiss::ThumbnailFrames(0x0000000D, changed));
        Open({"a.kss", "b.kss"});

        const QAbstractItemModel* model = List("List6")->model();
        QCOMPARE(Entries(List("List6")), QStringList({"thumb_0000000D.jpg", "thumb_0000000D.jpg"}));
        // A tie keeps the bytes of the copy that came first.
        QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
        QCOMPARE(model->index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Copies disagreed on thumb_0000000D.jpg chunk 2: kept the bytes of 1 copy; other 1 copy"));
        QVERIFY(model->index(1, 0).data(Qt::AccessibleDescriptionRole).toString().contains(
            QStringLiteral("Copies disagreed on thumb_0000000D.jpg chunk 2")));
        QFile file(OutPath("thumb_0000000D.jpg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), jpeg);
    }

    void entriesTellWhenAndWhatWasMissing() {
        // 2026-12-13T10:15:30.250Z and a second later.
        const qint64 t1 = Q_INT64_C(1797156930250), t2 = t1 + 1000;
        // Six chunks (zeros after the picture's end), so that chunks 5 and 3
        // can go missing; their slots still hold the same picture's bytes.
        QByteArray jpeg = kiss::Picture(60, 40, "JPEG");
        QVERIFY(jpeg.size() <= 6 * 200);
        jpeg.append(QByteArray(6 * 200 - jpeg.size(), '\0'));
        Record("a.kss", kiss::TimeFrame(t1) + kiss::IconFrame(kiss::Picture(8, 8, "BMP")) + kiss::TimeFrame(t2) +
                            kiss::ThumbnailFrames(0x0000000A, jpeg) + kiss::DescriptionFrame("whole") +
                            kiss::ThumbnailFrames(0x0000000B, jpeg, {5, 3}) + kiss::DescriptionFrame("holes"));
        // No time frames: times don't carry over from the file before.
        Record("b.kss", kiss::IconFrame(kiss::Picture(8, 8, "BMP")) + kiss::ThumbnailFrames(0x0000000C, jpeg, {2}));
        Open({"a.kss", "b.kss"});

        const auto data = [this](const char* list, int row, int role) {
            return List(list)->model()->index(row, 0).data(role);
        };
        QCOMPARE(data("List4", 0, Qt::ToolTipRole).toString(), QStringLiteral("Received 2026-12-13T10:15:30.250Z"));
        QVERIFY(!data("List4", 1, Qt::ToolTipRole).isValid());
        QCOMPARE(data("List6", 0, Qt::ToolTipRole).toString(), QStringLiteral("Received 2026-12-13T10:15:31.250Z"));
        QCOMPARE(data("List6", 1, Qt::ToolTipRole).toString(),
                 QStringLiteral("Received 2026-12-13T10:15:31.250Z\nIncomplete: chunks 3, 5 missing"));
        QCOMPARE(data("List6", 2, Qt::ToolTipRole).toString(), QStringLiteral("Incomplete: chunk 2 missing"));

        // Marked: colour and a small mark; the name itself is unchanged.
        QCOMPARE(Entries(List("List6")),
                 QStringList({"thumb_0000000A.jpg", "thumb_0000000B.jpg", "thumb_0000000C.jpg"}));
        for (const char* list : {"List4", "List6"}) {
            QVERIFY(!data(list, 0, Qt::ForegroundRole).isValid());
            QVERIFY(!data(list, 0, Qt::DecorationRole).isValid());
        }
        QCOMPARE(data("List6", 1, Qt::ForegroundRole).value<QColor>(), QColor(176, 32, 0));
        QVERIFY(!data("List6", 1, Qt::DecorationRole).value<QPixmap>().isNull());

        // The preview and the description are those of any thumbnail.
        Click("List6", 1);
        QCOMPARE(Label("Label2")->text(), QStringLiteral("holes"));
        QCOMPARE(Label("Image2")->pixmap().size(), QSize(60, 40));

        if (!qEnvironmentVariableIsEmpty("KSS_SCREENSHOT_DIR")) {
            // The window with the entry's tooltip where the pointer would be.
            QListView* list = List("List6");
            const QRect row = list->visualRect(list->model()->index(1, 0));
            QPixmap shot = window_->grab();
            QToolTip::showText(list->viewport()->mapToGlobal(row.center()), data("List6", 1, Qt::ToolTipRole).toString(),
                               list);
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qstrcmp(widget->metaObject()->className(), "QTipLabel") != 0 || !widget->isVisible()) continue;
                QPainter painter(&shot);
                painter.drawPixmap(list->mapTo(window_.get(), row.center()) + QPoint(8, 12), widget->grab());
            }
            shot.save(qEnvironmentVariable("KSS_SCREENSHOT_DIR") + QStringLiteral("/incomplete-thumbnail.png"));
            QToolTip::hideText();
        }
    }

    // An icon whose recording ends inside its frame keeps its name in the
    // list and gets the incomplete mark and a tooltip with the bytes it
    // lacks; a recording that gave nothing is named on the status line once
    // the pass is over, after the path it shows.
    void cutIconsAndEmptyRecordingsAreSaid() {
        const QByteArray bmp = kiss::Picture(24, 16, "BMP");  // 24-bit rows of 72 bytes, no byte to escape
        QByteArray cut = kiss::IconFrame(bmp);
        cut.chop(1 + 720);  // the closing FEND and the last ten rows
        Record("cut.kss", kiss::IconFrame(kiss::Picture(4, 4, "BMP")) + cut);
        Record("empty.kss", QByteArray());
        Open({"cut.kss", "empty.kss"});

        QListView* icons = List("List4");
        QCOMPARE(Entries(icons), QStringList({"icon_1.bmp", "icon_2.bmp"}));
        const QModelIndex whole = icons->model()->index(0, 0);
        const QModelIndex cutIcon = icons->model()->index(1, 0);
        QVERIFY(whole.data(Qt::DecorationRole).isNull());
        QVERIFY(whole.data(Qt::ToolTipRole).toString().isEmpty());
        QVERIFY(!cutIcon.data(Qt::DecorationRole).isNull());
        QCOMPARE(cutIcon.data(Qt::ToolTipRole).toString(), QStringLiteral("Incomplete: 720 bytes missing"));
        // The file keeps its full length, zeros where nothing arrived.
        QFile written(OutPath("icon_2.bmp"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), bmp.left(bmp.size() - 720) + QByteArray(720, '\0'));

        QCOMPARE(Label("Label3")->accessibleName(),
                 InPath("empty.kss") + QStringLiteral("; no pictures found in empty.kss: it is empty"));
    }

    // A file that is no KISS stream at all is said to be one, with the figure.
    void aFileThatIsNoKissRecordingIsSaid() {
        QByteArray noise(1000, '\0');
        for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 13 % 180);
        Record("photo.kss", noise);
        Open({"photo.kss"});
        QCOMPARE(Label("Label3")->accessibleName(),
                 InPath("photo.kss") +
                     QStringLiteral("; photo.kss does not look like a KISS recording: 100% of its bytes lie outside frames"));
        QVERIFY(Label("Label3")->toolTip().contains(QStringLiteral("photo.kss does not look like a KISS recording")));
    }

    // The recording that comes with the program, opened as a user would.
    void sampleRecordingOpens() {
        const QFileInfo sample(QStringLiteral(KSS_SAMPLE_RECORDING));
        if (!sample.exists()) QSKIP("no sample recording in this checkout");
        dialogs_->answers.append({Outcome::Chosen, sample.absolutePath(), {sample.fileName()}});
        TriggerOpen();

        QCOMPARE(Label("Label3")->text(), sample.absoluteFilePath());
        QVERIFY(Count(List("List4")) > 0);
        QVERIFY(Count(List("List6")) > 0);
        for (int row = 0; row < Count(List("List4")); ++row) {
            Click("List4", row);
            QVERIFY2(!Label("Image1")->pixmap().isNull(), qPrintable(Entry(List("List4"), row)));
        }
        for (int row = 0; row < Count(List("List6")); ++row) {
            Click("List6", row);
            QVERIFY2(!Label("Image2")->pixmap().isNull(), qPrintable(Entry(List("List6"), row)));
            QVERIFY(Label("Label2")->text() != QStringLiteral("Image Error"));
        }
    }
};

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
