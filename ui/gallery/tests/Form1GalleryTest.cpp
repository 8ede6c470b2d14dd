// The main window's way to the gallery, and the names a screen reader reads
// for its lists and status line.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QProcess>
#include <QScreen>

#include <cstdlib>
#include <sys/stat.h>
#include <limits>

#include "Form1.h"
#include "GalleryModel.h"
#include "GalleryWindow.h"
#include "KissRecording.h"
#include "LargeView.h"

class Form1GalleryTest : public QObject {
    Q_OBJECT
private slots:
    void picturesCommandShowsTheGallery() {
        Form1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* pictures = form.findChild<QAction*>(QStringLiteral("MnuPictures"));
        QVERIFY(pictures);
        QCOMPARE(pictures->text(), QStringLiteral("Pictures"));
        QVERIFY(!form.Gallery()->isVisible());
        QTest::keyClick(&form, Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(form.Gallery()->isVisible());
        QCOMPARE(form.Gallery()->windowTitle(), QStringLiteral("Pictures"));
    }

    void listsAndStatusLineHaveAccessibleNames() {
        Form1 form;
        form.show();
        const struct {
            const char* object;
            const char* name;
        } cases[] = {{"List4", "Icons"}, {"List6", "Thumbnails"}, {"Image1", "Icon preview"},
                     {"Image2", "Thumbnail preview"}};
        for (const auto& c : cases) {
            QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(c.object));
            QVERIFY2(widget, c.object);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(c.name));
        }
        // The status line is read by what it says, and described as the status.
        auto* status = form.findChild<QLabel*>(QStringLiteral("Label3"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(status);
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Status"));
        QTemporaryDir output;
        form.SetOutputDirectory(output.path().toStdString());
        // A path typed with ".." in it is said without.
        form.OpenFiles({QStringLiteral("/nowhere/../nowhere/at all.kss")});
        QTRY_VERIFY(!form.Busy());
        QVERIFY2(status->text().startsWith(QStringLiteral("Could not process /nowhere/at all.kss: ")),
                 qPrintable(status->text()));
        QCOMPARE(accessible->text(QAccessible::Name), status->text());
    }

    // The same thumbnail in two recordings, the first copy lacking a chunk:
    // the second open writes its file again, whole. The main window lists
    // it twice (once per closing chunk) and its preview, open on the first
    // entry, shows the new file; the gallery keeps one tile for the file,
    // and its large view, open on it, shows the new file too.
    void aFileWrittenAgainIsShownAnewWhereverItIsShown() {
        QTemporaryDir dir;
        const QColor colour(40, 90, 200);
        const QByteArray jpeg = kiss::Picture(160, 120, "JPEG", colour);
        QVERIFY(jpeg.size() > 3 * 200);  // a middle chunk to lose
        const QString first = dir.filePath(QStringLiteral("first.kss"));
        const QString second = dir.filePath(QStringLiteral("second.kss"));
        QVERIFY(kiss::WriteFile(first, kiss::ThumbnailFrames(0x0000F11E, jpeg, {2})));
        QVERIFY(kiss::WriteFile(second, kiss::ThumbnailFrames(0x0000F11E, jpeg)));
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
                   std::abs(a.blue() - b.blue()) < 12;
        };
        // The picture's bottom rows come from the chunks lost in the first copy.
        const auto bottomOf = [](const QImage& image) { return image.pixelColor(image.width() / 2, image.height() - 4); };

        Form1 form;
        form.SetOutputDirectory(dir.filePath(QStringLiteral("out")).toStdString());
        form.show();
        GalleryWindow* gallery = form.Gallery();
        gallery->show();
        QVERIFY(QTest::qWaitForWindowExposed(gallery));
        form.OpenFiles({first});
        QTRY_VERIFY(!form.Busy());
        auto* list = form.findChild<QListView*>(QStringLiteral("List6"));
        QCOMPARE(list->model()->rowCount(), 1);
        list->setCurrentIndex(list->model()->index(0, 0));
        auto* preview = form.findChild<QLabel*>(QStringLiteral("Image2"));
        auto* description = form.findChild<QLabel*>(QStringLiteral("Label2"));
        QVERIFY(description->text() == Form1::kImageError || !near(bottomOf(preview->pixmap().toImage()), colour));
        QCOMPARE(gallery->Model()->rowCount(), 1);
        gallery->OpenRow(0);
        LargeView* large = gallery->LargeIfOpen();
        QVERIFY(large);
        QVERIFY(large->Shown().isNull() || !near(bottomOf(large->Shown()), colour));

        form.OpenFiles({second});
        QTRY_VERIFY(!form.Busy());
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("thumb_0000F11E.jpg"));
        QCOMPARE(list->currentIndex().row(), 0);
        QVERIFY(description->text() != Form1::kImageError);
        QVERIFY(near(bottomOf(preview->pixmap().toImage()), colour));
        QCOMPARE(gallery->Model()->rowCount(), 1);
        QVERIFY(!gallery->Model()->index(0).data(GalleryModel::IsIncompleteRole).toBool());
        QCOMPARE(large->Row(), 0);
        QVERIFY(!large->Shown().isNull());
        QVERIFY(near(bottomOf(large->Shown()), colour));
    }

    // A long pass with the gallery open at its top: the newest tiles show
    // their pictures while the pass runs, again and again as newer ones
    // join, not grey fields until it ends (the tiles in view used to be
    // replaced with every report, before their pictures were loaded). What the window shows is read
    // from the offscreen window as it was last painted, and each tile's
    // middle compared with the middle of its file as Qt reads it.
    // The recording is a named pipe the generator writes for as long as the
    // test looks (up to 4 GB of new pictures), so the pass outlasts the
    // looking however slowly a loaded or instrumented build draws.
    void newestTilesShowTheirPicturesDuringALongPass() {
        QTemporaryDir dir;
        const QString recording = dir.filePath(QStringLiteral("long.kss"));
        QCOMPARE(::mkfifo(QFile::encodeName(recording).constData(), 0600), 0);
        QProcess generator;
        generator.start(QStringLiteral(KSS_GEN), {QStringLiteral("bench"), recording, QStringLiteral("4000")});
        QVERIFY(generator.waitForStarted());
        const auto stopGenerator = qScopeGuard([&] {
            generator.kill();
            generator.waitForFinished();
        });
        Form1 form;
        form.SetOutputDirectory(dir.filePath(QStringLiteral("out")).toStdString());
        form.show();
        GalleryWindow* gallery = form.Gallery();
        gallery->resize(860, 620);
        gallery->show();
        QVERIFY(QTest::qWaitForWindowExposed(gallery));
        auto* view = gallery->findChild<QListView*>(QStringLiteral("GalleryView"));
        QVERIFY(view);
        const QAbstractItemModel* model = view->model();

        // The first kTiles written pictures at the top, newest first, each
        // drawn with its own picture: the set of their names, else empty.
        constexpr int kTiles = 4;
        const auto shownAtTop = [&]() -> QStringList {
            const QImage shot = gallery->screen()->grabWindow(gallery->winId()).toImage();
            QStringList names;
            int previous = std::numeric_limits<int>::max();
            for (int row = 0; row < model->rowCount() && names.size() < kTiles; ++row) {
                const QModelIndex index = model->index(row, 0);
                const int entry = index.data(GalleryModel::EntryRole).toInt();
                if (entry >= previous) return {};  // not newest first
                previous = entry;
                if (index.data(GalleryModel::IsUnderWayRole).toBool()) continue;
                const QImage file(index.data(GalleryModel::PathRole).toString());
                if (file.isNull()) return {};
                const QRect tile = view->visualRect(index);
                if (!view->viewport()->rect().contains(tile)) return {};
                const int edge = view->gridSize().width() - 12;
                const QPoint middle =
                    view->viewport()->mapTo(gallery, tile.topLeft() + QPoint(6 + edge / 2, 6 + edge / 2));
                const QColor drawn = shot.pixelColor(middle * shot.devicePixelRatio());
                const QColor own = file.pixelColor(file.width() / 2, file.height() / 2);
                if (std::abs(drawn.red() - own.red()) > 40 || std::abs(drawn.green() - own.green()) > 40 ||
                    std::abs(drawn.blue() - own.blue()) > 40)
                    return {};
                names << index.data().toString();
            }
            return names.size() == kTiles ? names : QStringList();
        };

        // Newer pictures keep coming while the newest tiles are seen: they
        // wait until those have been drawn with their pictures, then join.
        // Seen three times while the pass runs, each time other tiles.
        form.OpenFiles({recording});
        QVERIFY(form.Busy());
        QStringList top;
        int picturesThen = 0;
        QList<QStringList> seenWhileMoreCame;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!form.Busy()) return true;
                const QStringList names = shownAtTop();
                if (names.isEmpty()) return false;
                const int pictures = gallery->Model()->PictureCount();
                if (names != top) {
                    top = names;
                    picturesThen = pictures;
                } else if (pictures > picturesThen && !seenWhileMoreCame.contains(names)) {
                    seenWhileMoreCame << names;
                }
                return seenWhileMoreCame.size() >= 3;
            },
            300000));
        QVERIFY2(seenWhileMoreCame.size() >= 3,
                 qPrintable(QStringLiteral("the newest tiles were seen with their pictures while more came %1 times "
                                           "before the pass ended")
                                .arg(seenWhileMoreCame.size())));
        QVERIFY(form.Busy());
        form.close();
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 60000);
    }
};

QTEST_MAIN(Form1GalleryTest)
#include "Form1GalleryTest.moc"
