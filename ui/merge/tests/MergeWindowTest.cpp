// File > Merge Recordings... with the two stations' sample: the dialogs
// answered by FakeDialogs, the window found by its objects' names, its files
// and report checked against kss-decode --merge of the same recordings.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "../../gallery/tests/FolderHandlers.h"
#include "ChunkSources.h"
#include "DecodingSession.h"
#include "FakeDialogs.h"
#include "Form1.h"
#include "GalleryModel.h"
#include "GalleryWindow.h"
#include "KissRecording.h"
#include "TileImages.h"
#include "LargeView.h"
#include "MergeWindow.h"

namespace {

const QString kSamples = QStringLiteral(KSS_SAMPLES);
const QStringList kStations = {QStringLiteral("station-a.kss"), QStringLiteral("station-b.kss")};

// kss-decode --merge run in the samples folder, as a user would type it.
QByteArray KssMerge(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(kSamples);
    process.start(QStringLiteral(KSS_DECODE), QStringList{QStringLiteral("--merge")} + arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

// Every file in `folder` by name, with its bytes.
QMap<QString, QByteArray> Files(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly)) files.insert(name, file.readAll());
    }
    return files;
}

QColor PixelAt(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

// Saves a picture of `widget` when KSS_SCREENSHOTS names a folder. The first
// paint asks for the tiles, the second shows them.
void SaveShot(QWidget* widget, const QString& name, TileLoader* loader = nullptr) {
    const QString folder = qEnvironmentVariable("KSS_SCREENSHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    if (loader) {
        widget->grab();
        loader->WaitForIdle();
        QCoreApplication::processEvents();
    }
    widget->grab().save(QDir(folder).filePath(name));
}

}  // namespace

class MergeWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> out_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<Form1> form_;

    void Trigger() {
        auto* action = form_->findChild<QAction*>(QStringLiteral("MnuMergeRecordings"));
        QVERIFY(action);
        action->trigger();
    }

    // The merge window the command opened, once its merge has ended.
    MergeWindow* Merged() {
        auto* window = form_->findChild<MergeWindow*>(QStringLiteral("MergeWindow"));
        if (!window) return nullptr;
        if (!QTest::qWaitFor([&] { return window->Done(); }, 20000)) return nullptr;
        return window;
    }

private slots:
    void init() {
        out_ = std::make_unique<QTemporaryDir>();
        dialogs_ = std::make_unique<FakeDialogs>();
        form_ = std::make_unique<Form1>(dialogs_.get());
        form_->SetOutputDirectory(QFile::encodeName(out_->path()).toStdString());
    }
    void cleanup() {
        form_.reset();
        dialogs_.reset();
        out_.reset();
    }

    void menuCommandSitsAfterOpenKissFile() {
        auto* action = form_->findChild<QAction*>(QStringLiteral("MnuMergeRecordings"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Merge Recordings..."));
        auto* open = form_->findChild<QAction*>(QStringLiteral("MnuOpenKISSFile"));
        const QList<QAction*> actions = open->associatedObjects().isEmpty()
                                            ? QList<QAction*>()
                                            : qobject_cast<QWidget*>(open->associatedObjects().first())->actions();
        const qsizetype at = actions.indexOf(open);
        QVERIFY(at >= 0);
        QCOMPARE(actions.value(at + 1), action);
        // Its file dialog says what the files are chosen for.
        Trigger();
        QCOMPARE(dialogs_->titlesSeen, QStringList{QStringLiteral("Merge Recordings")});
    }

    // The two stations merged through the menu: every thumbnail but one is
    // whole, the files are kss-decode's, and so is the report.
    void mergesTheTwoStations() {
        // Chosen in the other order: the command takes them by name.
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, {kStations[1], kStations[0]}});
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("merged"));
        dialogs_->folderAnswers.append({true, folder});
        Trigger();
        QCOMPARE(dialogs_->filtersSeen.value(0), Dialogs::kFileFilters);
        MergeWindow* window = Merged();
        QVERIFY(window);
        QVERIFY(window->isVisible());

        // The gallery: six icons and nine thumbnails, one still incomplete.
        GalleryModel* model = window->Gallery()->Model();
        QStringList thumbnails, incomplete;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            if (!index.data(GalleryModel::IsThumbnailRole).toBool()) continue;
            thumbnails << index.data().toString();
            QVERIFY(QFileInfo(index.data(GalleryModel::PathRole).toString()).dir() == QDir(folder));
            if (!index.data(GalleryModel::IsIncompleteRole).toBool()) continue;
            incomplete << index.data().toString();
            QCOMPARE(index.data(GalleryModel::MissingRole).value<QList<int>>(), QList<int>{6});
        }
        QCOMPARE(thumbnails.size(), 9);
        QCOMPARE(incomplete, QStringList{QStringLiteral("thumb_4B560109.jpg")});
        QCOMPARE(model->rowCount(), 15);
        // Descriptions pair by thumbnail, as the index has them.
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data().toString() == QStringLiteral("thumb_4B560101.jpg"))
                QCOMPARE(model->index(row).data(GalleryModel::DescriptionRole).toString(),
                         QStringLiteral("Evening sun sinking into the sea off the breakwater (picture 1)"));

        // The files: byte for byte what kss-decode --merge writes.
        QTemporaryDir reference;
        const QByteArray printed = KssMerge({QStringLiteral("--out"), reference.path(), kStations[0], kStations[1]});
        QVERIFY(!printed.isEmpty());
        const QMap<QString, QByteArray> expected = Files(reference.path());
        QCOMPARE(expected.size(), 6 + 9 + 1);
        QCOMPARE(Files(folder), expected);

        // The report: kss-decode's summary for this folder, then where the
        // recordings are.
        const QString report = window->ReportText();
        QStringList lines = QString::fromUtf8(printed).split(QLatin1Char('\n'));
        lines[0] = QStringLiteral("Merged 2 recordings into ") + QDir::toNativeSeparators(folder);
        QString recordings = QStringLiteral("Recordings (2):\n");
        for (const QString& station : kStations)
            recordings += QStringLiteral("  %1  %2\n").arg(station, QDir(kSamples).absoluteFilePath(station));
        QCOMPARE(report, lines.join(QLatin1Char('\n')) + recordings);
        QVERIFY(report.contains(QStringLiteral(
            "thumb_4B560109.jpg  12 chunks from station-a.kss 11 (incomplete: chunk 6 missing)")));
        window->findChild<QPushButton*>(QStringLiteral("MergeCopyReport"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), report);

        // The status line sums it up; the progress bar has gone.
        const auto* status = window->findChild<QLabel*>(QStringLiteral("MergeStatus"));
        QVERIFY2(status->text().startsWith(QStringLiteral("9 thumbnails in ")), qPrintable(status->text()));
        QVERIFY(status->text().contains(QStringLiteral("8 complete, 1 incomplete")));
        QVERIFY(!window->findChild<QWidget*>(QStringLiteral("MergeProgress"))->isVisible());
    }

    // Open Folder on a desktop where no application opens folders: the
    // status line says so, rather than nothing happening.
    void openFolderSaysWhyNoFileManagerCame() {
        QVERIFY2(FolderHandlers::CanAsk(), "xdg-mime (package xdg-utils) is needed to tell");
        FolderHandlers desktop;
        desktop.Set(QString());
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("merged"));
        dialogs_->folderAnswers.append({true, folder});
        Trigger();
        MergeWindow* window = Merged();
        QVERIFY(window);
        window->findChild<QPushButton*>(QStringLiteral("MergeOpenFolder"))->click();
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("MergeStatus"))->text(),
                 QStringLiteral("Could not show the folder %1: no application is set to open folders")
                     .arg(QDir::toNativeSeparators(folder)));
    }

    // The chunk map of a picture coloured by the recording each chunk came
    // from, as kss-decode --json says, and the missing one red.
    void chunkMapIsColouredBySource() {
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        dialogs_->folderAnswers.append({true, QDir(out_->path()).filePath(QStringLiteral("m"))});
        Trigger();
        MergeWindow* window = Merged();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTemporaryDir scratch;
        const QJsonObject json =
            QJsonDocument::fromJson(KssMerge({QStringLiteral("--json"), QStringLiteral("--out"), scratch.path(),
                                              kStations[0], kStations[1]}))
                .object();
        const QJsonObject sources = json.value(QStringLiteral("sources")).toObject();
        QCOMPARE(window->RecordingNames(), kStations);

        const struct {
            const char* name;
            int chunks;
        } pictures[] = {{"thumb_4B560102.jpg", 13}, {"thumb_4B5601DB.jpg", 14}, {"thumb_4B560109.jpg", 12}};
        for (const auto& picture : pictures) {
            const QString name = QString::fromLatin1(picture.name);
            window->ShowSources(name);
            SourceGrid* grid = window->Grid();
            QCOMPARE(grid->Map().size(), picture.chunks);
            QTRY_COMPARE(grid->height(), grid->heightForWidth(grid->width()));  // laid out again
            const QImage image = grid->grab().toImage();
            QList<QColor> expected(picture.chunks + 1, ChunkSources::MissingColour());
            const QJsonObject from = sources.value(name).toObject();
            for (int k = 0; k < kStations.size(); ++k)
                for (const QJsonValue chunk : from.value(kStations[k]).toArray())
                    expected[chunk.toInt()] = ChunkSources::Colour(k);
            for (int chunk = 1; chunk <= picture.chunks; ++chunk) {
                const QRect cell = grid->CellRect(chunk);
                QVERIFY(!cell.isEmpty());
                QCOMPARE(image.pixelColor(cell.topLeft() + QPoint(1, 1)), expected[chunk]);
            }
        }
        // The station colours differ, and neither is the missing red.
        QVERIFY(ChunkSources::Colour(0) != ChunkSources::Colour(1));
        QVERIFY(ChunkSources::Colour(1) != ChunkSources::MissingColour());
        // The legend names the recordings and what the picture lacks.
        const QString legend = window->findChild<QLabel*>(QStringLiteral("MergeSourceLegend"))->accessibleDescription();
        QCOMPARE(legend, QStringLiteral("station-a.kss: 11 chunks (1\u20135, 7\u201312); station-b.kss: none; missing: 6"));

        // The large view of the incomplete thumbnail colours its map too.
        GalleryModel* model = window->Gallery()->Model();
        int row = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r).data().toString() == QStringLiteral("thumb_4B560109.jpg")) row = r;
        QVERIFY(row >= 0);
        QCOMPARE(window->Gallery()->View()->currentIndex().row(), row);  // chosen first
        SaveShot(window, QStringLiteral("merge-window.png"), window->Gallery()->Loader());
        SaveShot(window->findChild<QWidget*>(QStringLiteral("MergeSourcesBox")), QStringLiteral("merge-chunk-sources.png"));
        window->Gallery()->OpenRow(row);
        LargeView* large = window->Gallery()->LargeIfOpen();
        QVERIFY(large);
        QVERIFY(QTest::qWaitForWindowExposed(large));
        auto* bar = large->findChild<QWidget*>(QStringLiteral("LargeViewChunkMap"));
        QVERIFY(bar->isVisible());
        const int middle = bar->height() / 2;
        const auto cellCentre = [&](int chunk) { return QPoint(bar->width() * (12 - chunk) / 12 + bar->width() / 24, middle); };
        QCOMPARE(PixelAt(bar, cellCentre(6)), ChunkSources::MissingColour());
        QCOMPARE(PixelAt(bar, cellCentre(12)), ChunkSources::Colour(0));
        QCOMPARE(PixelAt(bar, cellCentre(1)), ChunkSources::Colour(0));
        QVERIFY(large->findChild<QLabel*>(QStringLiteral("LargeViewSources"))->isVisible());
        SaveShot(large, QStringLiteral("merge-large-view.png"));
    }

    // Nothing happens when a dialog is cancelled, and the open command's
    // limit on the selection's text holds here too.
    void cancelledOrRefusedDoesNothing_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("files cancelled") << QStringLiteral("cancel files");
        QTest::newRow("files dialog failed") << QStringLiteral("fail files");
        QTest::newRow("folder cancelled") << QStringLiteral("cancel folder");
        QTest::newRow("too many files") << QStringLiteral("too many");
    }
    void cancelledOrRefusedDoesNothing() {
        QFETCH(QString, answer);
        if (answer == QStringLiteral("fail files")) dialogs_->answers.append({FileSelection::Outcome::Failed, {}, {}});
        if (answer == QStringLiteral("cancel folder"))
            dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        FileSelection many{FileSelection::Outcome::Chosen, kSamples, {}};
        while (Dialogs::SelectionTextLength(many) <= Dialogs::kMaxSelectionText) many.names << kStations;
        if (answer == QStringLiteral("too many")) dialogs_->answers.append(many);
        dialogs_->folderAnswers.append({false, QDir(out_->path()).filePath(QStringLiteral("never"))});
        Trigger();
        QVERIFY(!form_->findChild<MergeWindow*>());
        QCOMPARE(QDir(out_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(dialogs_->foldersSuggested.size(), answer == QStringLiteral("cancel folder") ? 1 : 0);
        if (answer == QStringLiteral("too many")) {
            QCOMPARE(dialogs_->messages.size(), 1);
            QCOMPARE(dialogs_->messages[0].text, Dialogs::kTooManyFiles);
        } else {
            QVERIFY(dialogs_->messages.isEmpty());
        }
    }

    // A folder that can't be made (a file stands where a folder would go)
    // is said with the system's reason, and the folder choice comes again
    // with the recordings still chosen: the second answer merges them.
    void aFolderThatCantBeMadeIsSaidAndAskedForAgain() {
        QFile blocker(QDir(out_->path()).filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString impossible = QDir(out_->path()).filePath(QStringLiteral("blocker/merged"));
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("merged"));
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        dialogs_->folderAnswers.append({true, impossible});
        dialogs_->folderAnswers.append({true, folder});
        Trigger();
        QCOMPARE(dialogs_->messages.size(), 1);
        QCOMPARE(dialogs_->messages[0].text,
                 QStringLiteral("Could not make the folder %1: Not a directory").arg(QDir::toNativeSeparators(impossible)));
        QCOMPARE(dialogs_->foldersSuggested.size(), 2);
        QCOMPARE(dialogs_->foldersSuggested[1], impossible);
        MergeWindow* window = Merged();
        QVERIFY(window);
        QVERIFY2(window->ReportText().startsWith(QStringLiteral("Merged 2 recordings into ") +
                                                 QDir::toNativeSeparators(folder)),
                 qPrintable(window->ReportText()));
    }

    // A merge none of whose files could be written (here a folder stands
    // at every name it writes, which stops root as well) says so first, in
    // the status line and the report, and lists no picture as written.
    void aMergeThatWroteNothingSaysSoFirst() {
        QTemporaryDir in;
        const QByteArray recording = kiss::IconFrame(kiss::Picture(4, 4, "BMP")) +
                                     kiss::ThumbnailFrames(0x11223344, kiss::Picture(16, 16, "JPEG")) +
                                     kiss::DescriptionFrame("harbour");
        QVERIFY(kiss::WriteFile(QDir(in.path()).filePath(QStringLiteral("a.kss")), recording));
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("blocked"));
        for (const char* name : {"icon_1.bmp", "thumb_11223344.jpg", "thumb_description.txt"})
            QVERIFY(QDir().mkpath(QDir(folder).filePath(QLatin1String(name) + QStringLiteral("/in-the-way"))));
        dialogs_->answers.append({FileSelection::Outcome::Chosen, in.path(), {QStringLiteral("a.kss")}});
        dialogs_->folderAnswers.append({true, folder});
        Trigger();
        MergeWindow* window = Merged();
        QVERIFY(window);
        const QString shown = QDir::toNativeSeparators(folder);
        const QString status = window->findChild<QLabel*>(QStringLiteral("MergeStatus"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("Nothing was written into %1. ").arg(shown)), qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral("; 0 icons")), qPrintable(status));
        const QString report = window->ReportText();
        QVERIFY2(report.startsWith(QStringLiteral("Nothing was written into %1; see the failures below.\n").arg(shown)),
                 qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("Icons (0):\nThumbnails (0):\n")), qPrintable(report));
        for (const char* name : {"icon_1.bmp", "thumb_11223344.jpg", "thumb_description.txt"})
            QVERIFY2(report.contains(QStringLiteral("  %1/%2: Is a directory\n").arg(shown, QLatin1String(name))),
                     qPrintable(report));
    }

    // Files that gave nothing are named as such in the report and in the
    // legend, not as recordings that merely gave a picture no chunk.
    void recordingsThatGaveNothingAreNamed() {
        QTemporaryDir in;
        QByteArray noise(2000, '\0');
        for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 11 % 170);
        QVERIFY(kiss::WriteFile(QDir(in.path()).filePath(QStringLiteral("photo.kss")), noise));
        QVERIFY(kiss::WriteFile(QDir(in.path()).filePath(QStringLiteral("empty.kss")), QByteArray()));
        QVERIFY(QFile::copy(QDir(kSamples).filePath(kStations[0]), QDir(in.path()).filePath(kStations[0])));
        dialogs_->answers.append({FileSelection::Outcome::Chosen, in.path(),
                                  {QStringLiteral("photo.kss"), QStringLiteral("empty.kss"), kStations[0]}});
        dialogs_->folderAnswers.append({true, QDir(out_->path()).filePath(QStringLiteral("m"))});
        Trigger();
        MergeWindow* window = Merged();
        QVERIFY(window);
        const QString report = window->ReportText();
        QVERIFY2(report.contains(QStringLiteral(
                     "Recordings that gave nothing or look wrong (2):\n"
                     "  no pictures found in empty.kss: it is empty\n"
                     "  photo.kss does not look like a KISS recording: 100% of its bytes lie outside frames\n")),
                 qPrintable(report));
        // The legend of a thumbnail says the same for each of them.
        GalleryModel* model = window->Gallery()->Model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row).data(GalleryModel::IsThumbnailRole).toBool()) {
                window->Gallery()->View()->setCurrentIndex(model->index(row));
                break;
            }
        const QString legend = window->findChild<QLabel*>(QStringLiteral("MergeSourceLegend"))->accessibleDescription();
        QVERIFY2(legend.contains(QStringLiteral("empty.kss: none; no pictures found in empty.kss: it is empty")),
                 qPrintable(legend));
        QVERIFY2(legend.contains(QStringLiteral("photo.kss: none; photo.kss does not look like a KISS recording")),
                 qPrintable(legend));
    }

    // The folder offered: a new merge-<UTC time> folder in the output
    // folder, made only when accepted.
    void suggestsANewFolderInTheOutputFolder() {
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        Trigger();  // the folder dialog is cancelled
        QCOMPARE(dialogs_->foldersSuggested.size(), 1);
        const QString suggested = dialogs_->foldersSuggested[0];
        const QRegularExpression pattern(QStringLiteral("^merge-20\\d\\d[01]\\d[0-3]\\d-[0-2]\\d[0-5]\\d[0-6]\\dZ$"));
        QVERIFY2(pattern.match(QFileInfo(suggested).fileName()).hasMatch(), qPrintable(suggested));
        QCOMPARE(QFileInfo(suggested).dir(), QDir(out_->path()));
        QVERIFY(!QFileInfo::exists(suggested));
        // Taken, it is made; one that exists is never offered again.
        dialogs_->answers.append({FileSelection::Outcome::Chosen, kSamples, kStations});
        dialogs_->folderAnswers.append({true, suggested});
        Trigger();
        QVERIFY(Merged());
        QVERIFY(QFileInfo(suggested).isDir());
        QVERIFY(QFileInfo::exists(QDir(suggested).filePath(QStringLiteral("thumb_4B560101.jpg"))));
        QVERIFY(MergeWindow::SuggestedFolder(out_->path()) != suggested);
    }

    // Stopped, by its button or by closing the window, the merge writes
    // nothing more; a closed window goes and takes its merge with it.
    void stopsWhenAskedOrClosed_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop button") << false;
        QTest::newRow("window closed") << true;
    }
    void stopsWhenAskedOrClosed() {
        QFETCH(bool, close);
        // A long recording: the sample station many times over.
        QFile sample(QDir(kSamples).filePath(kStations[0]));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray once = sample.readAll();
        const QString big = QDir(out_->path()).filePath(QStringLiteral("long.kss"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 600; ++i) file.write(once);
        file.close();
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("stopped"));
        QVERIFY(QDir().mkpath(folder));

        DecodingSession session(QFile::encodeName(out_->path()).toStdString());
        QPointer<MergeWindow> window = new MergeWindow(session, {big, QDir(kSamples).filePath(kStations[1])}, folder);
        window->show();
        window->Start();
        QVERIFY(window->Running());
        if (close) {
            window->close();
            QTRY_VERIFY(window.isNull());
        } else {
            auto* stop = window->findChild<QPushButton*>(QStringLiteral("MergeStop"));
            QVERIFY(stop->isEnabled());
            stop->click();
            QTRY_VERIFY(window->Done());
            QVERIFY(window->StopRequested());
            QVERIFY(window->findChild<QLabel*>(QStringLiteral("MergeStatus"))->text().startsWith(QStringLiteral("Stopped.")));
            QVERIFY(window->ReportText().startsWith(QStringLiteral("Stopped before the end")));
            delete window;
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // Names that sort differently without regard to case under Unicode's
    // full folding ("ß" is "ss", before "strasse") and under a simple
    // case-insensitive compare ("ß" after "sz"): the window, kss-decode
    // --merge and the open command number the icons alike, by the first.
    void ordersRecordingsAsTheOpenCommand() {
        // One icon each, bytes the test chose: icon_<n>.bmp tells which
        // recording came n-th.
        const QStringList names = {QStringLiteral("sz.kss"), QStringLiteral("STRASSE.kss"), QStringLiteral("\u00DF.kss"),
                                   QStringLiteral("stra\u00DFe.kss")};
        const QString in = QDir(out_->path()).filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in));
        QMap<QString, QByteArray> iconOf;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QByteArray bmp(40, static_cast<char>(16 * (i + 1)));
            // C0, 00, type 2 in payload byte 5, length 40 big-endian, the bytes, C0.
            QByteArray frame("\xC0\x00\x00\x00\x00\x00\x02\x00\x28", 9);
            frame += bmp;
            frame += '\xC0';
            QFile file(QDir(in).filePath(names[i]));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(frame);
            iconOf.insert(names[i], bmp);
        }
        // ß.kss ("ss.kss"), STRASSE.kss and straße.kss (alike: as given), sz.kss.
        const QStringList order = {names[2], names[1], names[3], names[0]};

        dialogs_->answers.append({FileSelection::Outcome::Chosen, in, names});
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("merged"));
        dialogs_->folderAnswers.append({true, folder});
        Trigger();
        MergeWindow* window = Merged();
        QVERIFY(window);
        for (qsizetype k = 0; k < order.size(); ++k) {
            const QString icon = QStringLiteral("icon_%1.bmp").arg(k + 1);
            QCOMPARE(Files(folder).value(icon), iconOf.value(order[k]));
        }
        QCOMPARE(window->RecordingNames(), order);

        // kss-decode --merge, given them in yet another order.
        QTemporaryDir reference;
        QProcess process;
        process.setWorkingDirectory(in);
        process.start(QStringLiteral(KSS_DECODE), {QStringLiteral("--merge"), QStringLiteral("--out"), reference.path(),
                                                   names[3], names[0], names[1], names[2]});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // Ties keep their given order: straße.kss before STRASSE.kss here.
        const QStringList cliOrder = {names[2], names[3], names[1], names[0]};
        for (qsizetype k = 0; k < cliOrder.size(); ++k)
            QCOMPARE(Files(reference.path()).value(QStringLiteral("icon_%1.bmp").arg(k + 1)), iconOf.value(cliOrder[k]));

        // The open command, given them as the merge window was.
        dialogs_->answers.append({FileSelection::Outcome::Chosen, in, names});
        form_->findChild<QAction*>(QStringLiteral("MnuOpenKISSFile"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(out_->path()).filePath(QStringLiteral("icon_4.bmp"))), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(Files(out_->path()).value(QStringLiteral("icon_4.bmp")).size() == 40, 20000);
        for (qsizetype k = 0; k < order.size(); ++k)
            QCOMPARE(Files(out_->path()).value(QStringLiteral("icon_%1.bmp").arg(k + 1)), iconOf.value(order[k]));
    }

    // A chosen recording is a named pipe nobody writes: closing the window
    // ends its merge at once, and nothing is written.
    void closingEndsAMergeWaitingOnAPipe() {
        const QString fifo = QDir(out_->path()).filePath(QStringLiteral("a-pipe.kss"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString folder = QDir(out_->path()).filePath(QStringLiteral("piped"));
        QVERIFY(QDir().mkpath(folder));
        DecodingSession session(QFile::encodeName(out_->path()).toStdString());
        bool running = false, ended = false, stopped = false;
        connect(&session, &DecodingSession::reported, this, [&](const RunReport& report) {
            if (!report.merge) return;
            running = report.merge->running;
            ended = !report.merge->running;
            stopped = report.merge->stopped;
        });
        QPointer<MergeWindow> window =
            new MergeWindow(session, {fifo, QDir(kSamples).filePath(kStations[0])}, folder);
        window->show();
        window->Start();
        QTRY_VERIFY(running);  // the pipe is the first to be read: it waits there
        window->close();
        QVERIFY(window.isNull() || QTest::qWaitFor([&] { return window.isNull(); }, 100));
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 100));
        QVERIFY(stopped);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // The real folder dialog: it offers the suggested folder to edit, takes
    // what the user leaves there, and accepts no empty path.
    void realFolderDialogOffersTheSuggestion() {
        QtDialogs dialogs;
        const QString suggested = QDir(out_->path()).filePath(QStringLiteral("merge-20261213-211500Z"));
        QString offered;
        QStringList names;
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            auto* path = dialog->findChild<QLineEdit*>(QStringLiteral("OutputFolderPath"));
            QVERIFY(path);
            offered = path->text();
            for (const char* name : {"OutputFolderPath", "OutputFolderBrowse"})
                names << dialog->findChild<QWidget*>(QString::fromLatin1(name))->accessibleName();
            path->setText(path->text() + QStringLiteral("-b"));
            QTest::keyClick(path, Qt::Key_Return);
        });
        FolderChoice choice = dialogs.ChooseOutputFolder(nullptr, QStringLiteral("Merge"), suggested);
        QCOMPARE(offered, QDir::toNativeSeparators(suggested));
        QVERIFY(choice.accepted);
        QCOMPARE(choice.path, suggested + QStringLiteral("-b"));
        QVERIFY(!names.contains(QString()));
        QVERIFY(!QFileInfo::exists(suggested));  // the caller makes it

        bool okWhenEmpty = true;
        QTimer::singleShot(0, this, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            QVERIFY(dialog);
            dialog->findChild<QLineEdit*>(QStringLiteral("OutputFolderPath"))->clear();
            okWhenEmpty = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        choice = dialogs.ChooseOutputFolder(nullptr, QStringLiteral("Merge"), suggested);
        QVERIFY(!okWhenEmpty);
        QVERIFY(!choice.accepted);
    }

    // Every control of the merge window has a name a screen reader reads.
    void controlsHaveAccessibleNames() {
        DecodingSession session(QFile::encodeName(out_->path()).toStdString());
        MergeWindow window(session, {QDir(kSamples).filePath(kStations[0])}, out_->path());
        const QStringList expected = {
            QStringLiteral("MergeStatus"),        QStringLiteral("MergeProgress"),     QStringLiteral("MergeStop"),
            QStringLiteral("MergeSourceName"),    QStringLiteral("MergeSourceSummary"), QStringLiteral("MergeChunkSources"),
            QStringLiteral("MergeSourceLegend"),  QStringLiteral("MergeReport"),       QStringLiteral("MergeCopyReport"),
            QStringLiteral("MergeOpenFolder"),    QStringLiteral("MergeSourcesBox"),   QStringLiteral("MergeReportBox")};
        QStringList seen;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->objectName().startsWith(QStringLiteral("Merge"))) continue;
            seen << widget->objectName();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            // A label whose text changes is read by that text and described
            // by what it is for.
            auto* label = qobject_cast<QLabel*>(widget);
            if (label && label->accessibleName().isEmpty() && !label->accessibleDescription().isEmpty()) {
                if (!label->text().isEmpty()) QCOMPARE(accessible->text(QAccessible::Name), label->text());
                QVERIFY2(!accessible->text(QAccessible::Description).isEmpty(), qPrintable(widget->objectName()));
                continue;
            }
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(widget->objectName()));
        }
        for (const QString& name : expected) QVERIFY2(seen.contains(name), qPrintable(name));
        QCOMPARE(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);
    }
};

QTEST_MAIN(MergeWindowTest)
#include "MergeWindowTest.moc"
