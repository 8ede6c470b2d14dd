// The gallery window, its model, tiles and large view, fed reports built
// from the sample recording decoded by kss-decode, and the thumbnail under
// way fed chunk by chunk.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QAction>
#include <QVBoxLayout>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <optional>

#include "FolderHandlers.h"
#include "GalleryModel.h"
#include "GallerySupport.h"
#include "GalleryWindow.h"
#include "LargeView.h"
#include "ChunkSources.h"
#include "ChunkStates.h"
#include "PartialJpeg.h"
#include "PictureNotifier.h"
#include "TileDelegate.h"
#include "TileImages.h"

using namespace gallery_test;

namespace {

// A baseline JPEG with detail in every row, so that a wrong row shows.
QByteArray MakeJpeg(int width, int height, int quality = 85) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x * y) & 255, (y * 11 + (x ^ y)) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

bool SameRows(const QImage& a, const QImage& b, int rows) {
    if (a.width() != b.width() || a.height() < rows || b.height() < rows) return false;
    for (int y = 0; y < rows; ++y)
        if (memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.width()) * 4) != 0) return false;
    return true;
}

RunReport UnderWayReport(const ThumbnailUnderWay& underWay) {
    RunReport report;
    report.underWay = underWay;
    return report;
}

// What each cell of a chunk map of `count` cells drawn in `area` of `image`
// is painted as, the file's first chunk first: R received, M missing, N not
// yet received, ? any other colour.
QString CellsPainted(const QImage& image, const QRect& area, int count) {
    QString cells;
    for (int i = 0; i < count; ++i) {
        const QPoint middle(area.left() + area.width() * (2 * i + 1) / (2 * count), area.center().y());
        const QColor colour = image.pixelColor(middle);
        if (colour == ChunkColour(ChunkState::Received)) cells += u'R';
        else if (colour == ChunkColour(ChunkState::Missing)) cells += u'M';
        else if (colour == ChunkColour(ChunkState::NotYet)) cells += u'N';
        else cells += u'?';
    }
    return cells;
}

// Colours a grab holds, counted.
QHash<QRgb, int> ColoursOf(const QImage& image) {
    QHash<QRgb, int> colours;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) ++colours[rgb.pixel(x, y)];
    return colours;
}

// A thumbnail under way with chunks 5 and 4 of 5 received.
ThumbnailUnderWay StartedUnderWay(const QString& identifier = QStringLiteral("4B5601AA")) {
    ThumbnailUnderWay underWay;
    underWay.identifier = identifier;
    underWay.name = QStringLiteral("thumb_%1.jpg").arg(identifier);
    underWay.active = true;
    underWay.mark = 5;
    underWay.received.assign(201, false);
    underWay.received[5] = underWay.received[4] = true;
    return underWay;
}

ThumbnailUnderWay EndedUnderWay() {
    ThumbnailUnderWay over;
    over.active = false;
    return over;
}

// A link's report: its number, state and peer.
RunReport LinkSaid(int id, LinkReport::Phase phase, const QString& peer) {
    RunReport report;
    report.link = LinkReport{};
    report.link->id = id;
    report.link->phase = phase;
    report.link->peer = peer;
    return report;
}

QLabel* Footer(const GalleryWindow& gallery) { return gallery.findChild<QLabel*>(QStringLiteral("GalleryCount")); }
QPushButton* NewAbove(const GalleryWindow& gallery) {
    return gallery.findChild<QPushButton*>(QStringLiteral("GalleryNewAbove"));
}
// What the held-back notice says, or nothing when it is hidden.
QString NewAboveText(const GalleryWindow& gallery) {
    QPushButton* notice = NewAbove(gallery);
    return notice->isVisibleTo(notice->window()) ? notice->text() : QString();
}

}  // namespace

class GalleryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void ordersFiltersAndSearches();
    void descriptionsPairByIndex();
    void rowsOfEachPrefixEqualTheFinishedPicture();
    void underWayTileStopsAtGapsAndBecomesThePicture();
    void incompleteThumbnailShowsGoodRowsOrTheFileAsWritten();
    void newPicturesDoNotMoveWhatTheUserSees();
    void newAboveCountsOnlyPicturesJoinedOutOfSight();
    void heldPicturesKeepTheTileAndSelectionUntilHome();
    void footerFollowsTheLastReportOfASession();
    void keyboardAndLargeView();
    void largeViewActions();
    void chunksStillToComeAreNotMissing();
    void copyMissingChunksShowsAtTheDefaultSize();
    void enlargedPixelsStayCrisp();
    void sizeAndPlaceAreRemembered();
    void everyControlHasAnAccessibleName();
    void windowsAreFramesAndLabelsReadTheirText();
    void galleryOpensOnTheNewestTile();
    void largeViewHasTheFocusOpensAtFitAndLeadsTheGallery();
    void saveAsCopiesTheReceivedFileOrAsksForAFormat();
    void tilesAreScaledTheSameWay();
    void namesKeepTheirIdentifier();
    void noticesSayTheDescriptionOrTheMissingChunks();
    void theFooterSaysWhereCopiesDisagreed();
    void aFileWrittenAgainKeepsItsOneTile();
    void showInFolderSaysWhyNoFileManagerCame();
    void escapeAndCtrlWCloseTheGalleryWindowOnly();
    void tabReachesEveryCommandOfTheLargeView();
    void footerNamesEveryLink_data();
    void footerNamesEveryLink();
    void noticesFollowEveryLinkAndSkipCopies();
    void aCopyFromAnotherLinkUpdatesItsTileAndColoursItsMap();

private:
    // The sample twenty times over: enough tiles to scroll.
    RunReport Many() const;
    // `icons` icons, then `thumbnails` thumbnails (the incomplete one).
    RunReport Pictures(int icons, int thumbnails) const;
    // `picture` as another file of the same name and content, in a folder
    // of its own: the gallery has one tile per file.
    PictureReport Another(PictureReport picture) const;

    QTemporaryDir dir_;
    QTemporaryDir copies_;
    mutable int copied_ = 0;
    RunReport sample_;
    int incompleteEntry_ = -1;
    FolderHandlers folderHandlers_;
};

void GalleryTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // A desktop with a file manager set to open folders.
    folderHandlers_.Set(QStringLiteral("files.desktop"));
    QString error;
    sample_ = DecodeToReport(QStringLiteral(KSS_DECODE), QStringLiteral(KSS_SAMPLE_RECORDING), dir_.path(), &error);
    QVERIFY2(!sample_.pictures.empty(), qPrintable(error));
    QCOMPARE(sample_.pictures.size(), std::size_t{15});
    for (std::size_t i = 0; i < sample_.pictures.size(); ++i)
        if (!sample_.pictures[i].missing.empty()) incompleteEntry_ = static_cast<int>(i);
    QVERIFY(incompleteEntry_ >= 0);
}

PictureReport GalleryTest::Another(PictureReport picture) const {
    const QString folder = copies_.filePath(QString::number(copied_++));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QFileInfo(picture.path).fileName());
    QFile::copy(picture.path, path);
    picture.path = path;
    return picture;
}

RunReport GalleryTest::Many() const {
    RunReport many;
    for (int i = 0; i < 20; ++i)
        for (const PictureReport& picture : sample_.pictures) many.pictures.push_back(Another(picture));
    return many;
}

RunReport GalleryTest::Pictures(int icons, int thumbnails) const {
    RunReport report;
    for (int i = 0; i < icons + thumbnails; ++i) {
        PictureReport picture = sample_.pictures[static_cast<std::size_t>(incompleteEntry_)];
        if (i < icons) {
            picture.kind = PictureReport::Kind::Icon;
            picture.name = QStringLiteral("icon_%1.bmp").arg(900 + i);
            picture.missing.clear();
        }
        report.pictures.push_back(Another(std::move(picture)));
    }
    return report;
}

void GalleryTest::ordersFiltersAndSearches() {
    GalleryModel model;
    model.Apply(sample_);
    QCOMPARE(model.rowCount(), 15);
    // Newest first: the last picture received leads.
    QCOMPARE(model.index(0).data().toString(), sample_.pictures.back().name);
    QCOMPARE(model.index(14).data().toString(), sample_.pictures.front().name);
    model.SetNewestFirst(false);
    QCOMPARE(model.index(0).data().toString(), sample_.pictures.front().name);
    model.SetNewestFirst(true);

    struct Case {
        GalleryModel::Filter filter;
        QString search;
        int rows;
    };
    const Case cases[] = {
        {GalleryModel::Filter::Thumbnails, {}, 9},
        {GalleryModel::Filter::Icons, {}, 6},
        {GalleryModel::Filter::Incomplete, {}, 1},
        {GalleryModel::Filter::All, QStringLiteral("MOON"), 1},        // a description, any case
        {GalleryModel::Filter::All, QStringLiteral("icon_"), 6},       // names
        {GalleryModel::Filter::Icons, QStringLiteral("moon"), 0},      // both at once
        {GalleryModel::Filter::All, QStringLiteral("(picture"), 9},
        {GalleryModel::Filter::All, QStringLiteral("nothing like it"), 0},
    };
    for (const Case& c : cases) {
        model.SetFilter(c.filter);
        model.SetSearch(c.search);
        QCOMPARE(model.rowCount(), c.rows);
    }
    model.SetSearch(QString());
    model.SetFilter(GalleryModel::Filter::Incomplete);
    QCOMPARE(model.index(0).data().toString(), QStringLiteral("thumb_4B560109.jpg"));
    QVERIFY(model.index(0).data(GalleryModel::IsIncompleteRole).toBool());

    // A picture that arrives under a filter joins only when it passes.
    model.SetFilter(GalleryModel::Filter::Icons);
    RunReport more;
    more.pictures = {Another(sample_.pictures[0]), Another(sample_.pictures[incompleteEntry_])};
    more.pictures[0].kind = PictureReport::Kind::Icon;
    more.pictures[1].kind = PictureReport::Kind::Thumbnail;
    model.Apply(more);
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(model.EntryCount(), 17);
}

void GalleryTest::descriptionsPairByIndex() {
    GalleryModel model;
    RunReport pictures = sample_;
    pictures.descriptions.clear();
    model.Apply(pictures);
    model.SetSearch(QStringLiteral("summit"));
    QCOMPARE(model.rowCount(), 0);
    // The description arrives later: thumbnail 1 now passes the search.
    RunReport late;
    late.descriptions = {sample_.descriptions[1]};
    model.Apply(late);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0).data().toString(), QStringLiteral("thumb_4B560102.jpg"));
    QVERIFY(model.index(0).data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("summit relay")));
}

void GalleryTest::rowsOfEachPrefixEqualTheFinishedPicture() {
    // A generated picture, and a real one from the sample.
    QFile real(QDir(dir_.path()).filePath(QStringLiteral("thumb_4B560106.jpg")));
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray files[] = {MakeJpeg(160, 120), real.readAll()};
    for (const QByteArray& file : files) {
        const PartialPicture finished = DecodeJpegPrefix(file);
        QVERIFY(finished.complete);
        QCOMPARE(finished.rows, finished.image.height());

        GalleryWindow gallery;
        const int count = static_cast<int>((file.size() + 199) / 200);
        std::vector<int> received;
        int lastRows = 0;
        int partialSteps = 0;
        for (int chunk = count; chunk >= 2; --chunk) {
            received.push_back(chunk);
            const ThumbnailUnderWay underWay = UnderWayOf(file, received);
            QCOMPARE(underWay.prefix.size(), qsizetype{(count - chunk + 1) * 200});
            gallery.Apply(UnderWayReport(underWay));
            // The drawing is throttled: wait for the one of this prefix.
            QTRY_VERIFY_WITH_TIMEOUT(gallery.UnderWay()->Drawn() == underWay.prefix, 2000);
            const PictureImage& picture = gallery.UnderWay()->Picture();
            if (picture.image.isNull()) continue;  // not even the header yet
            const int rows = picture.goodRows < 0 ? picture.height : picture.goodRows;
            QVERIFY2(SameRows(picture.image, finished.image, rows), qPrintable(QStringLiteral("chunk %1").arg(chunk)));
            QVERIFY(rows >= lastRows);  // rows once drawn stay drawn
            // Rows not decoded yet are the plain field.
            if (rows < picture.height) {
                QCOMPARE(picture.image.pixel(0, rows), kFieldColour);
                ++partialSteps;
            }
            lastRows = rows;
        }
        QVERIFY(partialSteps >= 3);  // the picture really filled in step by step
        QVERIFY(lastRows > 0);
    }
}

void GalleryTest::underWayTileStopsAtGapsAndBecomesThePicture() {
    QFile real(QDir(dir_.path()).filePath(QStringLiteral("thumb_4B560106.jpg")));
    QVERIFY(real.open(QIODevice::ReadOnly));
    const QByteArray file = real.readAll();
    const int count = static_cast<int>(file.size() / 200);
    const PartialPicture finished = DecodeJpegPrefix(file);

    GalleryWindow gallery;
    gallery.Apply(sample_);
    QCOMPARE(gallery.Model()->rowCount(), 15);

    // The file's first chunk is missing: no rows, only the chunk map.
    std::vector<int> received;
    for (int chunk = count - 1; chunk >= 2; --chunk) received.push_back(chunk);
    gallery.Apply(UnderWayReport(UnderWayOf(file, received, QStringLiteral("4B56010A"))));
    QCOMPARE(gallery.Model()->rowCount(), 16);
    const QModelIndex tile = gallery.Model()->index(0);
    QVERIFY(tile.data(GalleryModel::IsUnderWayRole).toBool());
    QTRY_VERIFY(gallery.UnderWay()->Drawn() == UnderWayOf(file, received).prefix);
    QVERIFY(gallery.UnderWay()->Picture().image.isNull());
    QList<bool> map = tile.data(GalleryModel::ChunkMapRole).value<QList<bool>>();
    QCOMPARE(map.size(), count - 1);  // the mark is the highest chunk seen
    QVERIFY(tile.data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("being received")));

    // The first chunk comes, one in the middle stays missing: the rows stop
    // at the gap.
    const int gap = count / 2;
    received.clear();
    for (int chunk = count; chunk >= 2; --chunk)
        if (chunk != gap) received.push_back(chunk);
    const ThumbnailUnderWay withGap = UnderWayOf(file, received, QStringLiteral("4B56010A"));
    QCOMPARE(withGap.prefix.size(), qsizetype{(count - gap) * 200});
    gallery.Apply(UnderWayReport(withGap));
    QTRY_VERIFY(gallery.UnderWay()->Drawn() == withGap.prefix);
    const PictureImage& drawn = gallery.UnderWay()->Picture();
    QVERIFY(!drawn.image.isNull());
    QCOMPARE(drawn.goodRows, DecodeJpegPrefix(file.left((count - gap) * 200)).rows);
    QVERIFY(drawn.goodRows < finished.image.height());
    QVERIFY(SameRows(drawn.image, finished.image, drawn.goodRows));
    map = gallery.Model()->index(0).data(GalleryModel::ChunkMapRole).value<QList<bool>>();
    QCOMPARE(map.size(), count);
    QCOMPARE(map.count(false), 2);  // the gap and chunk 1

    // The large view follows the tile while it fills in.
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    // The gap is missing; chunk 1, the closing chunk, is still to come.
    QCOMPARE(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text(),
             QStringLiteral("thumb_4B56010A.jpg: chunk %1 missing").arg(gap));
    QVERIFY(large->findChild<QLabel*>(QStringLiteral("LargeViewProgress"))->text().contains(
        QStringLiteral("chunk 1 not yet received")));

    // The thumbnail is written: the tile becomes the picture, in its place.
    RunReport done;
    PictureReport picture;
    picture.kind = PictureReport::Kind::Thumbnail;
    picture.index = 9;
    picture.name = QStringLiteral("thumb_4B56010A.jpg");
    picture.path = copies_.filePath(picture.name);  // its own file, with the content of the chunks fed
    QVERIFY(QFile::copy(real.fileName(), picture.path));
    picture.time = 1'800'000'000'000;
    done.pictures.push_back(picture);
    ThumbnailUnderWay over;
    over.active = false;
    done.underWay = over;
    gallery.Apply(done);
    QCOMPARE(gallery.Model()->rowCount(), 16);
    QCOMPARE(gallery.Model()->index(0).data().toString(), picture.name);
    QVERIFY(!gallery.Model()->index(0).data(GalleryModel::IsUnderWayRole).toBool());
    QCOMPARE(large->Row(), 0);
    QTRY_COMPARE(large->Shown().size(), finished.image.size());
    QVERIFY(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text().isEmpty());

    // A thumbnail under way that ends without a picture leaves no tile.
    gallery.Apply(UnderWayReport(UnderWayOf(file, {count}, QStringLiteral("4B56010B"))));
    QCOMPARE(gallery.Model()->rowCount(), 17);
    RunReport gone;
    gone.underWay = over;
    gallery.Apply(gone);
    QCOMPARE(gallery.Model()->rowCount(), 16);
}

void GalleryTest::incompleteThumbnailShowsGoodRowsOrTheFileAsWritten() {
    const PictureReport& incomplete = sample_.pictures[static_cast<std::size_t>(incompleteEntry_)];
    QFile file(incomplete.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int chunks = static_cast<int>(bytes.size() / 200);
    const int firstGap = *std::max_element(incomplete.missing.begin(), incomplete.missing.end());

    const PictureImage good = LoadPicture(incomplete.path, incomplete.missing, false);
    QCOMPARE(good.chunks, chunks);
    const PartialPicture before = DecodeJpegPrefix(bytes.left((chunks - firstGap) * 200));
    QCOMPARE(good.goodRows, before.rows);
    QVERIFY(good.goodRows > 0 && good.goodRows < good.image.height());
    QVERIFY(SameRows(good.image, before.image, good.goodRows));
    // The rest is marked missing (a dark field, hatched), never the stale bytes.
    int marked = 0;
    for (int y = good.goodRows; y < good.image.height(); ++y)
        for (int x = 0; x < good.image.width(); ++x) {
            const QRgb pixel = good.image.pixel(x, y);
            QVERIFY(pixel == kMissingColour || pixel == qRgb(220, 40, 40));
            marked += pixel == kMissingColour ? 1 : 0;
        }
    QVERIFY(marked > 0);

    const PictureImage written = LoadPicture(incomplete.path, incomplete.missing, true);
    QCOMPARE(written.goodRows, -1);
    QCOMPARE(written.image.size(), good.image.size());
    QVERIFY(written.image.pixel(0, written.image.height() - 1) != kMissingColour);

    // The gallery's tile and large view switch between the two.
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    QCOMPARE(large->Shown().convertToFormat(QImage::Format_RGB32), good.image);
    auto* asWritten = large->findChild<QCheckBox*>(QStringLiteral("LargeViewAsWritten"));
    QVERIFY(asWritten->isVisibleTo(large));
    asWritten->click();
    QCOMPARE(large->Shown().convertToFormat(QImage::Format_RGB32), written.image.convertToFormat(QImage::Format_RGB32));
}

void GalleryTest::newPicturesDoNotMoveWhatTheUserSees() {
    GalleryWindow gallery;
    gallery.resize(700, 500);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    // 300 pictures, newest first.
    RunReport many;
    for (int i = 0; i < 20; ++i)
        for (const PictureReport& picture : sample_.pictures) many.pictures.push_back(picture);
    gallery.Apply(many);
    QListView* view = gallery.View();
    QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    const QPoint first(view->gridSize().width() / 2, 2);
    // At the top with no tile chosen, the user follows the newest: a new
    // picture shows first.
    RunReport newest;
    newest.pictures = {Another(sample_.pictures[0])};
    gallery.Apply(newest);
    QTest::qWait(20);
    QCOMPARE(view->indexAt(first).data(GalleryModel::EntryRole).toInt(), gallery.Model()->EntryCount() - 1);
    QCOMPARE(view->verticalScrollBar()->value(), 0);

    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const QPoint probe(view->gridSize().width() / 2, 2);
    const QPersistentModelIndex top = view->indexAt(probe);
    QVERIFY(top.isValid());
    const int entry = top.data(GalleryModel::EntryRole).toInt();
    const int y = view->visualRect(top).top();

    for (int batch = 0; batch < 3; ++batch) {
        RunReport more;
        for (int i = 0; i < 5 + batch * view->model()->rowCount() % 7; ++i) more.pictures.push_back(Another(sample_.pictures[2]));
        gallery.Apply(more);
        QTest::qWait(20);
        QApplication::processEvents();
        // The tile stays at its height on screen (it may change column when
        // the new tiles are not a whole row).
        QCOMPARE(top.data(GalleryModel::EntryRole).toInt(), entry);
        QTRY_COMPARE(view->visualRect(top).top(), y);
    }
    QVERIFY(NewAboveText(gallery).contains(QStringLiteral("new above")));
}

void GalleryTest::newAboveCountsOnlyPicturesJoinedOutOfSight() {
    enum class Where { Top, TopFirstChosen, TopOtherChosen, ScrolledDown };
    using Step = std::function<void(GalleryWindow&)>;
    const auto feed = [](RunReport report) { return Step([report](GalleryWindow& g) { g.Apply(report); }); };
    const auto scrollDown = Step([](GalleryWindow& g) {
        QScrollBar* bar = g.View()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
    });
    RunReport done = Pictures(0, 1);
    done.pictures[0].name = QStringLiteral("thumb_4B5601AA.jpg");
    done.underWay = EndedUnderWay();
    RunReport iconsAndUnderWay = Pictures(2, 0);
    iconsAndUnderWay.underWay = StartedUnderWay();

    struct Case {
        const char* name;
        bool newestFirst;
        Where where;
        int filter;  // GalleryFilter's entry while the pictures arrive
        std::vector<Step> steps;
        int joined;          // rows that came in at once
        int fresh;           // "N new above"
        int filterAfter = -1;  // then the filter switched to this
        int freshAfter = 0;
    };
    const Case cases[] = {
        {"top, nothing chosen: join at once", true, Where::Top, 0, {feed(Pictures(2, 1))}, 3, 0},
        {"top, first tile chosen: join at once", true, Where::TopFirstChosen, 0, {feed(Pictures(2, 1))}, 3, 0},
        {"top, another tile chosen: join at once", true, Where::TopOtherChosen, 0, {feed(Pictures(2, 1))}, 3, 0},
        {"scrolled down: held", true, Where::ScrolledDown, 0, {feed(Pictures(2, 1)), feed(Pictures(1, 0))}, 0, 4},
        {"scrolled down: the thumbnail under way is not a picture", true, Where::ScrolledDown, 0,
         {feed(UnderWayReport(StartedUnderWay()))}, 0, 0},
        {"scrolled down: icons and the thumbnail under way", true, Where::ScrolledDown, 0, {feed(iconsAndUnderWay)},
         0, 2},
        {"scrolled down: a held thumbnail under way completes", true, Where::ScrolledDown, 0,
         {feed(UnderWayReport(StartedUnderWay())), feed(done)}, 0, 1},
        {"joined at the top, completes out of sight", true, Where::Top, 0,
         {feed(UnderWayReport(StartedUnderWay())), scrollDown, feed(done)}, 1, 1},
        {"filter thumbnails: held icons are not new", true, Where::ScrolledDown, 1, {feed(Pictures(2, 1))}, 0, 1},
        {"all, then filter icons", true, Where::ScrolledDown, 0, {feed(Pictures(2, 1))}, 0, 3, 2, 2},
        {"oldest first: at the end, nothing held", false, Where::ScrolledDown, 0, {feed(Pictures(2, 1))}, 3, 0},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        GalleryWindow gallery;
        gallery.resize(700, 500);
        gallery.findChild<QComboBox*>(QStringLiteral("GalleryOrder"))->setCurrentIndex(c.newestFirst ? 0 : 1);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        gallery.Apply(Many());
        QListView* view = gallery.View();
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
        gallery.findChild<QComboBox*>(QStringLiteral("GalleryFilter"))->setCurrentIndex(c.filter);
        switch (c.where) {
        case Where::Top:
            break;
        case Where::TopFirstChosen:
            view->setCurrentIndex(view->model()->index(0, 0));
            break;
        case Where::TopOtherChosen:
            view->setCurrentIndex(view->model()->index(2, 0));
            break;
        case Where::ScrolledDown:
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            break;
        }
        QCOMPARE(view->verticalScrollBar()->value() == 0, c.where != Where::ScrolledDown);
        const int rows = view->model()->rowCount();
        const int pictures = gallery.Model()->PictureCount();
        for (const Step& step : c.steps) step(gallery);
        QVERIFY2(view->model()->rowCount() - rows == c.joined, qPrintable(name));
        const QString expected = c.fresh > 0 ? QStringLiteral("%1 new above (Home)").arg(c.fresh) : QString();
        QVERIFY2(NewAboveText(gallery) == expected, qPrintable(name + QStringLiteral(": ") + NewAboveText(gallery)));
        // The count is the true count at once, held pictures included.
        const int now = gallery.Model()->PictureCount();
        QVERIFY2(now > pictures || c.fresh == 0, qPrintable(name));
        QVERIFY2(Footer(gallery)->text().startsWith(QStringLiteral("%1 pictures").arg(now)),
                 qPrintable(name + QStringLiteral(": ") + Footer(gallery)->text()));
        if (c.filterAfter >= 0) {
            gallery.findChild<QComboBox*>(QStringLiteral("GalleryFilter"))->setCurrentIndex(c.filterAfter);
            QTest::qWait(50);  // the view laid out again
            const QString after =
                c.freshAfter > 0 ? QStringLiteral("%1 new above (Home)").arg(c.freshAfter) : QString();
            QVERIFY2(NewAboveText(gallery) == after, qPrintable(name + QStringLiteral(" after: ") + NewAboveText(gallery)));
        }
        gallery.findChild<QComboBox*>(QStringLiteral("GalleryOrder"))->setCurrentIndex(0);  // a remembered setting
    }
}

void GalleryTest::heldPicturesKeepTheTileAndSelectionUntilHome() {
    GalleryWindow gallery;
    gallery.resize(700, 500);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    gallery.Apply(Many());
    QListView* view = gallery.View();
    QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    const int columns = view->viewport()->width() / view->gridSize().width();
    QVERIFY(columns >= 3);

    // Scrolled down, a tile in the middle of the view chosen and open large.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const QModelIndex middle =
        view->indexAt(QPoint(view->gridSize().width() * 3 / 2, view->viewport()->height() / 2));
    QVERIFY(middle.isValid() && middle.row() > 0);
    view->setCurrentIndex(middle);
    const int entry = middle.data(GalleryModel::EntryRole).toInt();
    const QRect rect = view->visualRect(middle);
    const int scroll = view->verticalScrollBar()->value();
    gallery.OpenRow(middle.row());
    LargeView* large = gallery.Large();
    QCOMPARE(large->Current().data(GalleryModel::EntryRole).toInt(), entry);
    const QString shown = large->Current().data().toString();

    // Batches that are not whole rows, and a thumbnail under way.
    int added = 0;
    for (int batch = 1; batch <= 3; ++batch) {
        RunReport more = Pictures(batch, 1);
        if (batch == 3) more.underWay = StartedUnderWay();  // after its pictures
        added += batch + 1;
        gallery.Apply(more);
        QTest::qWait(30);
        QCOMPARE(view->verticalScrollBar()->value(), scroll);
        QCOMPARE(view->currentIndex().data(GalleryModel::EntryRole).toInt(), entry);
        QCOMPARE(view->visualRect(view->currentIndex()), rect);
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
        QCOMPARE(view->selectionModel()->selectedIndexes().front().data(GalleryModel::EntryRole).toInt(), entry);
        QCOMPARE(large->Current().data().toString(), shown);
        QCOMPARE(NewAboveText(gallery), QStringLiteral("%1 new above (Home)").arg(added));
    }
    QVERIFY(added % columns != 0);  // they would have shifted the row sideways

    // Home: they come in, the view goes to the top and the first (newest) tile.
    const int rows = view->model()->rowCount();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->model()->rowCount(), rows + added + 1);  // and the tile under way
    QTRY_COMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(view->model()->index(0, 0).data(GalleryModel::IsUnderWayRole).toBool());
    QCOMPARE(view->model()->index(1, 0).data(GalleryModel::EntryRole).toInt(), gallery.Model()->EntryCount() - 2);
    QCOMPARE(NewAboveText(gallery), QString());
    // The large view still shows its picture, now further down.
    QCOMPARE(large->Current().data(GalleryModel::EntryRole).toInt(), entry);
    QCOMPARE(large->Row(), middle.row() + added + 1);

    // Clicking the notice brings them in too, and the chosen tile stays chosen.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const QModelIndex chosen = view->indexAt(QPoint(view->gridSize().width() / 2, view->viewport()->height() / 2));
    view->setCurrentIndex(chosen);
    const int chosenEntry = chosen.data(GalleryModel::EntryRole).toInt();
    gallery.Apply(Pictures(2, 0));
    QCOMPARE(NewAboveText(gallery), QStringLiteral("2 new above (Home)"));
    QTest::mouseClick(NewAbove(gallery), Qt::LeftButton);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(view->currentIndex().data(GalleryModel::EntryRole).toInt(), chosenEntry);
    QCOMPARE(NewAboveText(gallery), QString());

    // Scrolling to the very top brings them in as well.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    gallery.Apply(Pictures(1, 0));
    const int before = view->model()->rowCount();
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    QTRY_COMPARE(view->model()->rowCount(), before + 1);
    QCOMPARE(NewAboveText(gallery), QString());
}

void GalleryTest::footerFollowsTheLastReportOfASession() {
    GalleryWindow gallery;
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    QLabel* footer = Footer(gallery);

    // A live session: connected, pictures, a thumbnail half received.
    RunReport connected = Pictures(2, 1);
    connected.link = LinkReport();
    connected.link->phase = LinkReport::Phase::Connected;
    connected.link->peer = QStringLiteral("127.0.0.1:8001");
    connected.underWay = StartedUnderWay();
    gallery.Apply(connected);
    QCOMPARE(footer->text(),
             QStringLiteral("3 pictures; live from 127.0.0.1:8001; receiving thumb_4B5601AA.jpg: 2 of 5 chunks"));
    // Pictures the filter hides still count at once.
    gallery.findChild<QComboBox*>(QStringLiteral("GalleryFilter"))->setCurrentIndex(1);
    gallery.Apply(Pictures(1, 0));
    QVERIFY2(footer->text().startsWith(QStringLiteral("4 pictures, 1 shown;")), qPrintable(footer->text()));
    gallery.findChild<QComboBox*>(QStringLiteral("GalleryFilter"))->setCurrentIndex(0);

    // The last report: the link ended, the thumbnail's chunks kept.
    RunReport last;
    last.link = connected.link;
    last.link->phase = LinkReport::Phase::Idle;
    gallery.Apply(last);
    QCOMPARE(footer->text(),
             QStringLiteral("4 pictures; live session ended; thumb_4B5601AA.jpg unfinished: 2 of 5 chunks arrived"));

    // A pass whose last report writes the thumbnail under way.
    RunReport running;
    running.pass = PassReport{0, 1, QStringLiteral("/tmp/pass.kss"), 10, 100, true, false};
    gallery.Apply(running);
    QCOMPARE(footer->text(),
             QStringLiteral("4 pictures; reading pass.kss; receiving thumb_4B5601AA.jpg: 2 of 5 chunks"));
    RunReport ended = Pictures(0, 1);
    ended.pictures[0].name = QStringLiteral("thumb_4B5601AA.jpg");
    ended.pictures[0].missing.clear();
    ended.underWay = EndedUnderWay();
    ended.pass = running.pass;
    ended.pass->running = false;
    gallery.Apply(ended);
    QCOMPARE(footer->text(), QStringLiteral("5 pictures; reading finished; thumb_4B5601AA.jpg received"));

    // A thumbnail under way that ends without a picture, then a stopped pass.
    gallery.Apply(UnderWayReport(StartedUnderWay(QStringLiteral("4B5601AB"))));
    RunReport stopped;
    stopped.underWay = EndedUnderWay();
    stopped.pass = ended.pass;
    stopped.pass->stopped = true;
    gallery.Apply(stopped);
    QCOMPARE(footer->text(),
             QStringLiteral("5 pictures; reading stopped; thumb_4B5601AB.jpg ended without a picture"));

    // A pass may gather all of a thumbnail's chunks in one batch: it is
    // never seen under way, and is still said to have arrived.
    RunReport whole = Pictures(0, 1);
    whole.underWay = EndedUnderWay();
    whole.pass = ended.pass;
    gallery.Apply(whole);
    QCOMPARE(footer->text(),
             QStringLiteral("6 pictures; reading finished; %1 written with chunks missing").arg(whole.pictures[0].name));
}


void GalleryTest::keyboardAndLargeView() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    QListView* view = gallery.View();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->currentIndex().row(), 14);
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(view->currentIndex().row(), 1);
    QTest::keyClick(view, Qt::Key_Down);
    QVERIFY(view->currentIndex().row() > 1);
    QTest::keyClick(view, Qt::Key_Home);

    // Enter opens the large view on the current tile.
    QTest::keyClick(view, Qt::Key_Return);
    LargeView* large = gallery.LargeIfOpen();
    QVERIFY(large && large->isVisible());
    QCOMPARE(large->Row(), 0);
    QVERIFY(!large->Shown().isNull());
    QCOMPARE(large->windowTitle(), sample_.pictures.back().name + QStringLiteral(" - Picture"));
    QVERIFY(large->Fit());
    // The offscreen platform has no window manager to hand it the focus.
    QApplication::setActiveWindow(large);
    QTRY_COMPARE(QApplication::activeWindow(), large);

    // Next and previous, zoom by keys and wheel, 1:1.
    QTest::keyClick(large, Qt::Key_PageDown);
    QCOMPARE(large->Row(), 1);
    QTest::keyClick(large, Qt::Key_PageUp);
    QCOMPARE(large->Row(), 0);
    QTest::keyClick(large, Qt::Key_1);
    QCOMPARE(large->Zoom(), 1.0);
    QTest::keyClick(large, Qt::Key_Plus);
    QCOMPARE(large->Zoom(), 1.25);
    QTest::keyClick(large, Qt::Key_Minus);
    QTest::keyClick(large, Qt::Key_Minus);
    QCOMPARE(large->Zoom(), 0.8);
    auto* canvas = large->findChild<ZoomCanvas*>();
    QWheelEvent wheel(QPointF(5, 5), canvas->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    QCOMPARE(large->Zoom(), 1.0);
    QTest::keyClick(large, Qt::Key_F);
    QVERIFY(large->Fit());

    // New pictures arrive: the large view keeps its picture.
    const QString shown = large->Current().data().toString();
    RunReport more;
    more.pictures = {Another(sample_.pictures[0]), Another(sample_.pictures[1])};
    gallery.Apply(more);
    QCOMPARE(large->Current().data().toString(), shown);
    QCOMPARE(large->Row(), 2);
    QVERIFY(large->isVisible());
}

void GalleryTest::largeViewActions() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    QList<QUrl> opened;
    large->openUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    QString suggested;
    QString target = dir_.filePath(QStringLiteral("saved.png"));
    large->chooseSavePath = [&](const QString& offer) {
        suggested = offer;
        return target;
    };

    large->findChild<QAction*>(QStringLiteral("CopyMissing"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("thumb_4B560109.jpg: chunk 6 missing"));
    QCOMPARE(GalleryModel::MissingText(QStringLiteral("thumb_4B560109.jpg"), {6, 7, 12}),
             QStringLiteral("thumb_4B560109.jpg: chunks 6, 7, 12 missing"));

    for (const QString& name : {QStringLiteral("saved.png"), QStringLiteral("saved.jpg"), QStringLiteral("saved.bmp")}) {
        target = dir_.filePath(name);
        QVERIFY(large->SaveAs());
        QImageReader reader(target);
        QCOMPARE(reader.format(), QFileInfo(name).suffix() == QLatin1String("jpg") ? QByteArray("jpeg")
                                                                                 : QFileInfo(name).suffix().toLatin1());
        QCOMPARE(reader.read().size(), large->Shown().size());
    }
    // The received file's own format is offered.
    QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("thumb_4B560109.jpg"));
    target.clear();  // cancelled
    QVERIFY(!large->SaveAs());

    large->findChild<QAction*>(QStringLiteral("Copy"))->trigger();
    QCOMPARE(QGuiApplication::clipboard()->image().size(), large->Shown().size());

    large->findChild<QAction*>(QStringLiteral("OpenInViewer"))->trigger();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].toLocalFile(), sample_.pictures[static_cast<std::size_t>(incompleteEntry_)].path);
    // No file manager on the bus here: the folder opens.
    large->findChild<QAction*>(QStringLiteral("ShowInFolder"))->trigger();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened[1].toLocalFile(), dir_.path());
}

void GalleryTest::chunksStillToComeAreNotMissing() {
    // Ten chunks, sent from 10 down to 1. While under way, only a gap above
    // the newest (lowest) chunk received is missing; what is below it is
    // still to come.
    const QByteArray file(10 * 200, '\x55');
    const QString name = QStringLiteral("thumb_4B56010C.jpg");
    struct Case {
        const char* what;
        std::vector<int> received;
        QString cells;    // chunk 10 first
        QString missing;  // the missing chunks as every view words them
        QString notYet;
    };
    const Case cases[] = {
        {"in order, more to come", {10, 9, 8, 7, 6}, QStringLiteral("RRRRRNNNNN"), {},
         QStringLiteral("chunks 5 to 1 not yet received")},
        {"a gap above the newest chunk", {10, 9, 7, 6, 5}, QStringLiteral("RRMRRRNNNN"), QStringLiteral("chunk 8 missing"),
         QStringLiteral("chunks 4 to 1 not yet received")},
        {"two gaps, the closing chunk to come", {10, 8, 7, 6, 5, 3, 2}, QStringLiteral("RMRRRRMRRN"),
         QStringLiteral("chunks 4, 9 missing"), QStringLiteral("chunk 1 not yet received")},
        {"the closing chunk came, the file could not be written", {10, 9, 7, 6, 5, 4, 3, 2, 1},
         QStringLiteral("RRMRRRRRRR"), QStringLiteral("chunk 8 missing"), {}},
    };
    for (const Case& c : cases) {
        const QByteArray what(c.what);
        GalleryWindow gallery;
        gallery.resize(600, 400);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        gallery.Apply(UnderWayReport(UnderWayOf(file, c.received, QStringLiteral("4B56010C"))));
        QCOMPARE(gallery.Model()->rowCount(), 1);
        const QModelIndex tile = gallery.Model()->index(0);
        QVERIFY(tile.data(GalleryModel::IsUnderWayRole).toBool());

        // The tile's chunk map, as painted.
        auto* delegate = qobject_cast<TileDelegate*>(gallery.View()->itemDelegate());
        QVERIFY(delegate);
        const QRect rect = gallery.View()->visualRect(tile);
        const QImage tiles = gallery.View()->viewport()->grab().toImage();
        QCOMPARE(CellsPainted(tiles, delegate->ChunkMapArea(rect), 10), c.cells);

        // What a screen reader hears of the tile.
        const QString said = tile.data(Qt::AccessibleDescriptionRole).toString();
        QVERIFY2(said.contains(QStringLiteral("being received")), what + ": " + said.toUtf8());
        QCOMPARE(said.contains(QStringLiteral("missing")), !c.missing.isEmpty());
        if (!c.missing.isEmpty())
            QVERIFY2(said.contains(c.missing), what + ": " + said.toUtf8());
        QCOMPARE(said.contains(QStringLiteral("not yet received")), !c.notYet.isEmpty());
        if (!c.notYet.isEmpty()) QVERIFY2(said.contains(c.notYet), what + ": " + said.toUtf8());

        // The large view: the same map, the missing list in red, what is
        // still to come in plain words, and the copy command only for gaps.
        gallery.OpenRow(0);
        LargeView* large = gallery.Large();
        QVERIFY(QTest::qWaitForWindowExposed(large));
        auto* map = large->findChild<QWidget*>(QStringLiteral("LargeViewChunkMap"));
        QVERIFY(map && map->isVisible());
        QCOMPARE(CellsPainted(map->grab().toImage(), map->rect(), 10), c.cells);
        const QString list = c.missing.isEmpty() ? QString() : name + QStringLiteral(": ") + c.missing;
        QCOMPARE(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text(), list);
        const QString progress = large->findChild<QLabel*>(QStringLiteral("LargeViewProgress"))->text();
        QVERIFY2(progress.startsWith(QStringLiteral("%1 of 10 chunks received").arg(c.received.size())),
                 what + ": " + progress.toUtf8());
        QCOMPARE(progress.contains(QStringLiteral("not yet received")), !c.notYet.isEmpty());
        if (!c.notYet.isEmpty()) QVERIFY(progress.contains(c.notYet));
        QCOMPARE(map->accessibleDescription().contains(QStringLiteral("missing")), !c.missing.isEmpty());
        auto* copy = large->findChild<QPushButton*>(QStringLiteral("LargeViewCopyMissing"));
        QVERIFY(copy);
        QCOMPARE(copy->isEnabled(), !c.missing.isEmpty());
        QCOMPARE(large->findChild<QAction*>(QStringLiteral("CopyMissing"))->isEnabled(), !c.missing.isEmpty());
        if (!c.missing.isEmpty()) {
            QGuiApplication::clipboard()->clear();
            QTest::mouseClick(copy, Qt::LeftButton);
            QCOMPARE(QGuiApplication::clipboard()->text(), list);
        }
        large->close();
    }

    // Written, whatever a thumbnail lacks is missing: the sample's
    // thumbnail that lacked chunk 6, in its tile and large.
    const PictureReport& incomplete = sample_.pictures[static_cast<std::size_t>(incompleteEntry_)];
    const int chunks = static_cast<int>(QFileInfo(incomplete.path).size() / 200);
    QString cells;
    for (int chunk = chunks; chunk >= 1; --chunk) cells += chunk == 6 ? u'M' : u'R';
    GalleryWindow gallery;
    gallery.resize(600, 400);
    gallery.Apply(sample_);
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    auto* delegate = qobject_cast<TileDelegate*>(gallery.View()->itemDelegate());
    const QModelIndex tile = gallery.Model()->index(0);
    QTRY_COMPARE(CellsPainted(gallery.View()->viewport()->grab().toImage(),
                              delegate->ChunkMapArea(gallery.View()->visualRect(tile)), chunks),
                 cells);
    QVERIFY(tile.data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("chunk 6 missing")));
    gallery.OpenRow(0);
    auto* map = gallery.Large()->findChild<QWidget*>(QStringLiteral("LargeViewChunkMap"));
    QCOMPARE(CellsPainted(map->grab().toImage(), map->rect(), chunks), cells);
    QVERIFY(gallery.Large()->findChild<QLabel*>(QStringLiteral("LargeViewProgress"))->text().isEmpty());
}

void GalleryTest::copyMissingChunksShowsAtTheDefaultSize() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();  // at the size it opens with
    QVERIFY(QTest::qWaitForWindowExposed(large));
    const auto inside = [large](QWidget* widget) {
        return large->rect().contains(QRect(widget->mapTo(large, QPoint(0, 0)), widget->size()));
    };
    auto* copy = large->findChild<QPushButton*>(QStringLiteral("LargeViewCopyMissing"));
    QVERIFY(copy);
    QVERIFY(copy->isVisible());
    QVERIFY(copy->isEnabled());
    QVERIFY(inside(copy));
    QVERIFY(!copy->accessibleName().isEmpty());
    // No command waits behind the toolbar's overflow button.
    auto* toolbar = large->findChild<QToolBar*>(QStringLiteral("LargeViewTools"));
    QVERIFY(toolbar);
    for (QAction* action : toolbar->actions()) {
        QWidget* button = toolbar->widgetForAction(action);
        QVERIFY2(button && button->isVisible() && inside(button), qPrintable(action->objectName()));
    }

    // Fitted, the picture fits the area the shown window gives it.
    auto* scroll = large->findChild<QScrollArea*>(QStringLiteral("LargeViewScroll"));
    auto* canvas = large->findChild<ZoomCanvas*>(QStringLiteral("LargeViewCanvas"));
    QVERIFY(large->Fit());
    QTRY_VERIFY(canvas->width() <= scroll->viewport()->width() && canvas->height() <= scroll->viewport()->height());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible() && !scroll->verticalScrollBar()->isVisible());

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("thumb_4B560109.jpg: chunk 6 missing"));

    // A picture that lacks nothing: the command is there but can't be used.
    gallery.Model()->SetFilter(GalleryModel::Filter::Icons);
    large->ShowRow(0);
    QVERIFY(copy->isVisible());
    QVERIFY(!copy->isEnabled());
    QVERIFY(!large->findChild<QAction*>(QStringLiteral("CopyMissing"))->isEnabled());
}

void GalleryTest::enlargedPixelsStayCrisp() {
    // A tiny icon of six colours, and a large picture of one-pixel stripes.
    QImage tiny(3, 2, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                            qRgb(255, 255, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int i = 0; i < 6; ++i) tiny.setPixel(i % 3, i / 3, colours[i]);
    QImage stripes(1200, 900, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QString tinyPath = dir_.filePath(QStringLiteral("icon_900.bmp"));
    const QString stripesPath = dir_.filePath(QStringLiteral("icon_901.bmp"));
    QVERIFY(tiny.save(tinyPath, "BMP"));
    QVERIFY(stripes.save(stripesPath, "BMP"));
    RunReport report;
    for (const QString& path : {tinyPath, stripesPath}) {
        PictureReport icon;
        icon.name = QFileInfo(path).fileName();
        icon.path = path;
        icon.index = report.pictures.size();
        icon.time = kNoTime;
        report.pictures.push_back(icon);
    }
    GalleryWindow gallery;
    gallery.Apply(report);
    gallery.Model()->SetNewestFirst(false);
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    QVERIFY(QTest::qWaitForWindowExposed(large));
    auto* canvas = large->findChild<ZoomCanvas*>(QStringLiteral("LargeViewCanvas"));
    QVERIFY(canvas);
    QCOMPARE(canvas->Image().size(), tiny.size());

    // Fitted, and zoomed by hand to no whole factor: every pixel drawn is
    // one of the icon's own colours, and each covers a block of its own.
    QVERIFY(large->Fit());
    for (int step = 0; step < 2; ++step) {
        QVERIFY(large->Zoom() > 4);
        const QImage drawn = canvas->grab().toImage();
        const QHash<QRgb, int> seen = ColoursOf(drawn);
        for (auto it = seen.begin(); it != seen.end(); ++it)
            QVERIFY2(std::find(std::begin(colours), std::end(colours), it.key()) != std::end(colours),
                     qPrintable(QStringLiteral("blended colour %1 at zoom %2").arg(it.key(), 0, 16).arg(large->Zoom())));
        const int block = static_cast<int>(large->Zoom());
        for (QRgb colour : colours) QVERIFY(seen.value(colour) >= (block - 1) * (block - 1));
        large->ZoomBy(-1);
    }

    // Shrunk, a picture is still drawn smooth: the stripes blend to grey.
    large->ShowRow(1);
    large->SetFit(true);
    QVERIFY(large->Zoom() < 1);
    const QHash<QRgb, int> shrunk = ColoursOf(canvas->grab().toImage());
    int grey = 0;
    for (auto it = shrunk.begin(); it != shrunk.end(); ++it)
        if (qRed(it.key()) > 40 && qRed(it.key()) < 215) grey += it.value();
    QVERIFY(grey > canvas->width() * canvas->height() / 2);
}

void GalleryTest::sizeAndPlaceAreRemembered() {
    QSettings().clear();
    {
        GalleryWindow gallery;
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        gallery.setGeometry(QRect(40, 50, 640, 480));
        gallery.findChild<QSlider*>(QStringLiteral("GalleryTileSize"))->setValue(200);
        gallery.findChild<QComboBox*>(QStringLiteral("GalleryOrder"))->setCurrentIndex(1);
        gallery.close();
    }
    GalleryWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(640, 480));
    QCOMPARE(again.findChild<QSlider*>(QStringLiteral("GalleryTileSize"))->value(), 200);
    QVERIFY(again.View()->gridSize().width() > 200);
    QVERIFY(!again.Model()->newestFirst());
    QSettings().clear();
}

void GalleryTest::everyControlHasAnAccessibleName() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.show();
    gallery.OpenRow(0);
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    for (QWidget* window : {static_cast<QWidget*>(&gallery), static_cast<QWidget*>(gallery.Large())}) {
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(window)) continue;
            if (widget->focusPolicy() == Qt::NoFocus && !qobject_cast<QAbstractButton*>(widget)) continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(widget->objectName() + QLatin1Char(' ') + widget->metaObject()->className()));
        }
    }
    // A tile says its name, description and missing chunks.
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(gallery.View());
    QVERIFY(list && list->childCount() >= 1);
    QAccessibleInterface* tile = list->child(0);
    QVERIFY(tile);
    QVERIFY(tile->text(QAccessible::Name).contains(QStringLiteral("thumb_4B560109.jpg")));
    QVERIFY(tile->text(QAccessible::Name).contains(QStringLiteral("Mountain ridges")));
    QVERIFY(tile->text(QAccessible::Description).contains(QStringLiteral("chunk 6 missing")));
}

void GalleryTest::windowsAreFramesAndLabelsReadTheirText() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.show();
    gallery.OpenRow(0);
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    LargeView* large = gallery.Large();
    for (QWidget* window : {static_cast<QWidget*>(&gallery), static_cast<QWidget*>(large)})
        QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window);

    // A label whose text changes is read by that text, and described by
    // what it is for.
    QLabel* footer = Footer(gallery);
    QAccessibleInterface* footerRead = QAccessible::queryAccessibleInterface(footer);
    QVERIFY(footer->text().startsWith(QStringLiteral("15 pictures")));
    QCOMPARE(footerRead->text(QAccessible::Name), footer->text());
    QCOMPARE(footerRead->text(QAccessible::Description), QStringLiteral("Pictures shown"));
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    large->ShowRow(0);
    const struct {
        const char* object;
        const char* says;
    } labels[] = {{"LargeViewName", "thumb_4B560109.jpg"},
                  {"LargeViewDescription", "Mountain ridges"},
                  {"LargeViewMissing", "thumb_4B560109.jpg: chunk 6 missing"},
                  {"LargeViewZoom", "Fit to window"}};
    for (const auto& label : labels) {
        auto* widget = large->findChild<QLabel*>(QString::fromLatin1(label.object));
        QVERIFY2(widget, label.object);
        const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        QVERIFY2(name.contains(QString::fromLatin1(label.says)), qPrintable(name));
        QCOMPARE(name, widget->text());
    }
    // The search field's clear button shows only when there is text.
    auto* search = gallery.findChild<QLineEdit*>(QStringLiteral("GallerySearch"));
    search->setText(QStringLiteral("x"));
    const QList<QToolButton*> clear = search->findChildren<QToolButton*>();
    QVERIFY(!clear.isEmpty());
    for (QToolButton* button : clear)
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Clear the search"));
}

void GalleryTest::galleryOpensOnTheNewestTile() {
    for (const bool newestFirst : {true, false}) {
        GalleryWindow gallery;
        gallery.Model()->SetNewestFirst(newestFirst);
        gallery.Apply(sample_);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QApplication::setActiveWindow(&gallery);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(gallery.View()));
        QCOMPARE(gallery.View()->currentIndex().data().toString(), sample_.pictures.back().name);
        // The keys move between tiles at once; the filter stays as it was.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QCOMPARE(gallery.findChild<QComboBox*>(QStringLiteral("GalleryFilter"))->currentIndex(), 0);
        QCOMPARE(gallery.View()->currentIndex().row(), 14);
    }
}

void GalleryTest::largeViewHasTheFocusOpensAtFitAndLeadsTheGallery() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    QVERIFY(QTest::qWaitForWindowExposed(large));
    QApplication::setActiveWindow(large);
    auto* canvas = large->findChild<ZoomCanvas*>(QStringLiteral("LargeViewCanvas"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(canvas);
    QCOMPARE(picture->text(QAccessible::Name), sample_.pictures.back().name);
    QCOMPARE(picture->role(), QAccessible::Graphic);

    // Zoomed far in, then paged: the next picture opens fitted, the
    // picture reads as its name, and the gallery's tile follows.
    for (int step = 0; step < 10; ++step) QTest::keyClick(canvas, Qt::Key_Plus);
    QVERIFY(!large->Fit());
    QTest::keyClick(canvas, Qt::Key_PageDown);
    QCOMPARE(large->Row(), 1);
    QVERIFY(large->Fit());
    const QString second = sample_.pictures[sample_.pictures.size() - 2].name;
    QCOMPARE(picture->text(QAccessible::Name), second);
    QCOMPARE(gallery.View()->currentIndex().row(), 1);
    QVERIFY(gallery.View()->selectionModel()->isSelected(gallery.View()->currentIndex()));
    // The arrows page too, from the picture that has the focus.
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(large->Row(), 2);
    QCOMPARE(gallery.View()->currentIndex().row(), 2);
    QTest::keyClick(canvas, Qt::Key_Left);
    QCOMPARE(large->Row(), 1);

    // Escape closes it; the gallery is on the picture last seen.
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(!large->isVisible());
    QCOMPARE(gallery.View()->currentIndex().data().toString(), second);
}

void GalleryTest::saveAsCopiesTheReceivedFileOrAsksForAFormat() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.Model()->SetNewestFirst(false);
    QString target;
    QStringList offered;
    LargeView* large = gallery.Large();
    large->chooseSavePath = [&](const QString& offer) {
        offered << QFileInfo(offer).fileName();
        return target;
    };
    QStringList asked;
    bool agree = false;
    large->confirmOtherName = [&](const QString& question, const QString& proposed) {
        asked << question << QFileInfo(proposed).fileName();
        return agree;
    };
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTemporaryDir saved;
    // One icon and one thumbnail, each saved in its own format (either
    // spelling of JPEG), and in another one.
    int icon = -1;
    int thumbnail = -1;
    for (int row = 0; row < 15; ++row) {
        const QString name = gallery.Model()->index(row).data().toString();
        if (icon < 0 && name.startsWith(QStringLiteral("icon_"))) icon = row;
        if (thumbnail < 0 && name.startsWith(QStringLiteral("thumb_")) &&
            !gallery.Model()->index(row).data(GalleryModel::IsIncompleteRole).toBool())
            thumbnail = row;
    }
    QVERIFY(icon >= 0 && thumbnail >= 0);
    const struct {
        int row;
        const char* as;
        const char* offer;
        bool copied;
    } cases[] = {{icon, "a.bmp", ".bmp", true},      {icon, "b.png", ".bmp", false},
                 {thumbnail, "c.jpg", ".jpg", true}, {thumbnail, "d.JPEG", ".jpg", true},
                 {thumbnail, "e.png", ".jpg", false}};
    for (const auto& c : cases) {
        large->ShowRow(c.row);
        const QString source = gallery.Model()->index(c.row).data(GalleryModel::PathRole).toString();
        target = saved.filePath(QString::fromLatin1(c.as));
        QVERIFY(large->SaveAs());
        QVERIFY2(offered.last().endsWith(QString::fromLatin1(c.offer)), qPrintable(offered.last()));
        QCOMPARE(bytesOf(target) == bytesOf(source), c.copied);
        QVERIFY(!QImage(target).isNull());
    }
    QVERIFY(asked.isEmpty());

    // A format that isn't written: the user is asked about the same name in
    // the file's own format, never a doubled extension.
    large->ShowRow(thumbnail);
    target = saved.filePath(QStringLiteral("boat5.gif"));
    QVERIFY(!large->SaveAs());
    QCOMPARE(asked.size(), 2);
    QVERIFY2(asked[0].contains(QStringLiteral("GIF")), qPrintable(asked[0]));
    QCOMPARE(asked[1], QStringLiteral("boat5.jpg"));
    QVERIFY(QDir(saved.path()).entryList({QStringLiteral("boat5*")}).isEmpty());
    agree = true;
    QVERIFY(large->SaveAs());
    QCOMPARE(QDir(saved.path()).entryList({QStringLiteral("boat5*")}), QStringList{QStringLiteral("boat5.jpg")});

    // A save that fails says so on a line of its own; the missing chunks
    // stay where they are.
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    large->ShowRow(0);
    auto* missing = large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"));
    const QString missingText = missing->text();
    target = saved.filePath(QStringLiteral("no such folder/x.png"));
    QVERIFY(!large->SaveAs());
    QCOMPARE(missing->text(), missingText);
    auto* error = large->findChild<QLabel*>(QStringLiteral("LargeViewError"));
    QVERIFY(error->isVisibleTo(large));
    QVERIFY2(error->text().startsWith(QStringLiteral("Could not save ")), qPrintable(error->text()));
    QCOMPARE(large->ErrorText(), error->text());
    // The next picture starts without it.
    large->ShowRow(0);
    QVERIFY(!error->isVisibleTo(large));
}

void GalleryTest::tilesAreScaledTheSameWay() {
    // Enlarged by the largest whole factor that fits the square, shrunk to
    // fit it; never past it.
    const struct {
        QSize picture;
        int edge;
        QSize tile;
    } cases[] = {
        {{16, 16}, 136, {128, 128}}, {{128, 96}, 136, {128, 96}}, {{128, 96}, 320, {256, 192}},
        {{16, 16}, 64, {64, 64}},    {{16, 16}, 63, {48, 48}},    {{1200, 900}, 136, {136, 102}},
        {{136, 10}, 136, {136, 10}}, {{200, 150}, 64, {64, 48}},  {{1, 1}, 320, {320, 320}},
    };
    for (const auto& c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.setPixel(0, 0, qRgb(0, 0, 255));
        const QImage tile = ScaleToTile(picture, c.edge);
        QCOMPARE(tile.size(), c.tile);
        // Enlarged, the first pixel is a sharp square of its own colour.
        if (c.tile.width() > c.picture.width()) {
            const int factor = c.tile.width() / c.picture.width();
            QCOMPARE(tile.pixel(factor - 1, factor - 1), qRgb(0, 0, 255));
            if (factor < tile.width()) QCOMPARE(tile.pixel(factor, factor), qRgb(255, 0, 0));
        }
    }
}

void GalleryTest::namesKeepTheirIdentifier() {
    const QFontMetrics metrics(QApplication::font());
    const QChar ellipsis(0x2026);
    const QString name = QStringLiteral("thumb_4B560109.jpg");
    const struct {
        QString room;   // the width of this text
        QString shown;  // null: cut at the left, ending in the identifier's last digits
    } cases[] = {
        {name, name},
        {ellipsis + QStringLiteral("4B560109.jpg"), ellipsis + QStringLiteral("4B560109.jpg")},
        {ellipsis + QStringLiteral("4B560109"), ellipsis + QStringLiteral("4B560109")},
        {ellipsis + QStringLiteral("0109"), QString()},
    };
    for (const auto& c : cases) {
        const QString shown = TileDelegate::ElideName(name, metrics, metrics.horizontalAdvance(c.room));
        if (c.shown.isNull()) {
            QVERIFY2(shown.startsWith(ellipsis) && shown.endsWith(QStringLiteral("109")), qPrintable(shown));
        } else {
            QCOMPARE(shown, c.shown);
        }
    }
    QCOMPARE(TileDelegate::ElideName(QStringLiteral("icon_12.bmp"), metrics,
                                     metrics.horizontalAdvance(ellipsis + QStringLiteral("12.bmp"))),
             ellipsis + QStringLiteral("12.bmp"));
}

void GalleryTest::noticesSayTheDescriptionOrTheMissingChunks() {
    GalleryWindow gallery;
    PictureNotifier* notifier = gallery.Notifier();
    notifier->programActive = [] { return false; };
    QSignalSpy notices(notifier, &PictureNotifier::notified);
    RunReport live;
    live.link = LinkReport{};
    live.link->phase = LinkReport::Phase::Connected;
    live.link->peer = QStringLiteral("127.0.0.1:8001");
    gallery.Apply(live);

    // A complete thumbnail: its notice waits for the description that
    // follows it, and then says it.
    RunReport thumbnail;
    for (const PictureReport& picture : sample_.pictures)
        if (picture.kind == PictureReport::Kind::Thumbnail && picture.missing.empty() && thumbnail.pictures.empty())
            thumbnail.pictures.push_back(picture);
    QVERIFY(!thumbnail.pictures.empty());
    const PictureReport& complete = thumbnail.pictures.front();
    gallery.Apply(thumbnail);
    QCOMPARE(notices.size(), 0);
    RunReport description;
    description.descriptions.push_back({complete.index, QByteArray("Harbour at dusk")});
    gallery.Apply(description);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("New picture: ") + complete.name);
    QCOMPARE(notices[0][1].toString(), QStringLiteral("Harbour at dusk"));

    // An incomplete one names its missing chunks, without waiting.
    RunReport incomplete;
    incomplete.pictures.push_back(sample_.pictures[static_cast<std::size_t>(incompleteEntry_)]);
    gallery.Apply(incomplete);
    QVERIFY(notices.wait(PictureNotifier::kIntervalMs * 4));
    QVERIFY2(notices[1][1].toString().contains(QStringLiteral("thumb_4B560109.jpg: chunk 6 missing")),
             qPrintable(notices[1][1].toString()));
}

// A file written again under its name (the same recording opened twice, a
// thumbnail that gained chunks) keeps its one tile, which shows the new file
// with its new description; the large view open on it follows.
void GalleryTest::aFileWrittenAgainKeepsItsOneTile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("thumb_0000F11E.jpg"));
    const auto write = [&](QColor colour) {
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(colour);
        return image.save(path, "JPEG", 95);
    };
    const auto listed = [&](std::size_t index, const char* description) {
        RunReport report;
        PictureReport& picture = report.pictures.emplace_back();
        picture.kind = PictureReport::Kind::Thumbnail;
        picture.index = index;
        picture.name = QFileInfo(path).fileName();
        picture.path = path;
        picture.time = kNoTime;
        report.descriptions.push_back({index, QByteArray(description)});
        return report;
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    GalleryWindow gallery;
    gallery.resize(600, 400);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    QListView* view = gallery.View();
    const auto tileMiddle = [&] {
        const QRect tile = view->visualRect(gallery.Model()->index(0));
        const QImage shot = view->viewport()->grab().toImage();
        return shot.pixelColor(tile.left() + view->gridSize().width() / 2, tile.top() + view->gridSize().width() / 2);
    };

    const QColor before(200, 40, 40), after(30, 90, 210);
    QVERIFY(write(before));
    gallery.Apply(listed(0, "first copy"));
    QTRY_VERIFY(near(tileMiddle(), before));
    gallery.OpenRow(0);
    LargeView* large = gallery.LargeIfOpen();
    QVERIFY(large);
    QVERIFY(near(large->Shown().pixelColor(40, 30), before));

    QVERIFY(write(after));
    gallery.Apply(listed(1, "second copy"));
    QCOMPARE(gallery.Model()->rowCount(), 1);
    QCOMPARE(gallery.Model()->PictureCount(), 1);
    QCOMPARE(gallery.Model()->index(0).data(GalleryModel::DescriptionRole).toString(), QStringLiteral("second copy"));
    QTRY_VERIFY(near(tileMiddle(), after));
    QVERIFY(near(large->Shown().pixelColor(40, 30), after));
    QCOMPARE(large->Row(), 0);

    // Its chunks come a third time, watched large while they arrive; the
    // file it is written as has its tile already, and the view goes on
    // with that tile.
    ThumbnailUnderWay underWay = StartedUnderWay(QStringLiteral("0000F11E"));
    gallery.Apply(UnderWayReport(underWay));
    QCOMPARE(gallery.Model()->rowCount(), 2);
    QVERIFY(gallery.Model()->index(0).data(GalleryModel::IsUnderWayRole).toBool());
    gallery.OpenRow(0);
    QCOMPARE(large->Current().data(GalleryModel::IsUnderWayRole).toBool(), true);
    RunReport third = listed(2, "third copy");
    third.underWay = EndedUnderWay();
    gallery.Apply(third);
    QCOMPARE(gallery.Model()->rowCount(), 1);
    QCOMPARE(large->Row(), 0);
    QCOMPARE(large->Current().data(GalleryModel::PathRole).toString(), path);
    QCOMPARE(large->Current().data(GalleryModel::DescriptionRole).toString(), QStringLiteral("third copy"));
}

// xdg-open starts and reports success whether or not a file manager opens:
// a desktop without an application for folders is found beforehand, and
// the large view says why nothing opens, on its error line and to a screen
// reader on the picture that has the focus.
void GalleryTest::showInFolderSaysWhyNoFileManagerCame() {
    QVERIFY2(FolderHandlers::CanAsk(), "xdg-mime (package xdg-utils) is needed to tell");
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.OpenRow(0);
    LargeView* large = gallery.Large();
    QList<QUrl> opened;
    bool answers = true;
    large->openUrl = [&](const QUrl& url) {
        opened << url;
        return answers;
    };
    auto* canvas = large->findChild<ZoomCanvas*>(QStringLiteral("LargeViewCanvas"));
    const QString folder = dir_.path();
    const struct {
        const char* what;
        QString application;
        bool installed;
        bool xdgUtils;
        bool desktopAnswers;
        QString reason;  // empty: the folder is handed over
    } cases[] = {
        {"a file manager", QStringLiteral("files.desktop"), true, true, true, {}},
        {"none set", {}, false, true, true, QStringLiteral("no application is set to open folders")},
        {"the one set is gone", QStringLiteral("gone.desktop"), false, true, true,
         QStringLiteral("gone.desktop, the application set to open folders, is not installed")},
        {"nothing to ask, the desktop refuses", {}, false, false, false, QStringLiteral("no file manager answered")},
        {"nothing to ask, the desktop takes it", {}, false, false, true, {}},
    };
    for (const auto& c : cases) {
        folderHandlers_.Set(c.application, c.installed);
        std::optional<FolderHandlers::WithoutXdgUtils> bare;
        if (!c.xdgUtils) bare.emplace();
        answers = c.desktopAnswers;
        opened.clear();
        large->findChild<QAction*>(QStringLiteral("ShowInFolder"))->trigger();
        const bool asked = c.xdgUtils ? c.reason.isEmpty() : true;
        QCOMPARE(opened, asked ? QList<QUrl>{QUrl::fromLocalFile(folder)} : QList<QUrl>{});
        const QString line = c.reason.isEmpty() ? QString()
                                                : QStringLiteral("Could not show the folder %1: %2").arg(folder, c.reason);
        QCOMPARE(large->ErrorText(), line);
        const QString said = QAccessible::queryAccessibleInterface(canvas)->text(QAccessible::Description);
        QVERIFY2(c.reason.isEmpty() ? !said.contains(QStringLiteral("Could not")) : said.startsWith(line), c.what);
        // The picture still reads as itself after the line.
        QVERIFY2(said.contains(large->Current().data().toString()), qPrintable(said));
    }
    folderHandlers_.Set(QStringLiteral("files.desktop"));
}

// Escape and Ctrl+W close the gallery, as they close the program's other
// windows; inside another window (the merge window) the keys stay that
// window's.
// Copies of a thumbnail that disagreed on a chunk: the footer says the
// conflict, and with several of them how many and the last one.
void GalleryTest::theFooterSaysWhereCopiesDisagreed() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    RunReport first;
    first.conflicts.push_back({3, QStringLiteral("thumb_4B560102.jpg"), 5, {2, 1}});
    gallery.Apply(first);
    QVERIFY2(Footer(gallery)->text().endsWith(
                 QStringLiteral("; thumb_4B560102.jpg chunk 5: kept the bytes of 2 copies; other 1 copy")),
             qPrintable(Footer(gallery)->text()));
    RunReport more;
    more.conflicts.push_back({4, QStringLiteral("thumb_4B560104.jpg"), 1, {1, 1}});
    more.conflicts.push_back({4, QStringLiteral("thumb_4B560104.jpg"), 7, {3, 1, 1}});
    gallery.Apply(more);
    QVERIFY2(Footer(gallery)->text().endsWith(
                 QStringLiteral("; 3 chunk conflicts between copies, the last: thumb_4B560104.jpg chunk 7: kept the "
                                "bytes of 3 copies; other 1 copy; other 1 copy")),
             qPrintable(Footer(gallery)->text()));
}

void GalleryTest::escapeAndCtrlWCloseTheGalleryWindowOnly() {
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        GalleryWindow gallery;
        gallery.Apply(sample_);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QApplication::setActiveWindow(&gallery);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(gallery.View()));
        QTest::keySequence(gallery.View(), key);
        QTRY_VERIFY2(!gallery.isVisible(), qPrintable(key.toString()));
    }

    QWidget outer;
    int stops = 0;
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), &outer);
    QObject::connect(stop, &QShortcut::activated, &outer, [&] { ++stops; });
    auto* gallery = new GalleryWindow(&outer);
    gallery->setWindowFlags(Qt::Widget);
    gallery->Apply(sample_);
    (new QVBoxLayout(&outer))->addWidget(gallery);
    outer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&outer));
    QApplication::setActiveWindow(&outer);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(gallery->View()));
    QTest::keyClick(gallery->View(), Qt::Key_Escape);
    QCOMPARE(stops, 1);
    QTest::keyClick(gallery->View(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(gallery->isVisible());
}

// From the picture, Tab goes round every command of the large view and back
// to the picture: a keyboard user finds them without knowing their keys.
void GalleryTest::tabReachesEveryCommandOfTheLargeView() {
    GalleryWindow gallery;
    gallery.Apply(sample_);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    gallery.OpenRow(0);  // the incomplete thumbnail: every command can run
    LargeView* large = gallery.Large();
    QVERIFY(QTest::qWaitForWindowExposed(large));
    QApplication::setActiveWindow(large);
    auto* canvas = large->findChild<ZoomCanvas*>(QStringLiteral("LargeViewCanvas"));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    QStringList reached;
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        if (focus == canvas) break;
        reached << QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name);
    }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(canvas));
    // (Previous is off on the first picture: Tab passes over it.)
    QVERIFY(!reached.contains(QStringLiteral("Previous")));
    const QStringList commands = {QStringLiteral("Next"), QStringLiteral("Fit"),
                                  QStringLiteral("1:1"), QStringLiteral("Zoom In"), QStringLiteral("Zoom Out"),
                                  QStringLiteral("Save As..."), QStringLiteral("Copy"), QStringLiteral("Open in Viewer"),
                                  QStringLiteral("Show in Folder"), QStringLiteral("Copy Missing Chunks"),
                                  QStringLiteral("Show the file as written")};
    for (const QString& command : commands)
        QVERIFY2(reached.contains(command), qPrintable(command + QStringLiteral(" not among ") + reached.join(", ")));
    large->close();
}

QTEST_MAIN(GalleryTest)
#include "GalleryTest.moc"

// The footer names every link by its state, each state once: "live from A
// and B", then those connecting and those waiting to try again.
void GalleryTest::footerNamesEveryLink_data() {
    QTest::addColumn<QList<int>>("phases");  // LinkReport::Phase of link 1, 2, ...
    QTest::addColumn<QString>("footer");
    using P = LinkReport::Phase;
    const auto phases = [](std::initializer_list<P> list) {
        QList<int> out;
        for (P p : list) out << static_cast<int>(p);
        return out;
    };
    QTest::newRow("one") << phases({P::Connected}) << QStringLiteral("0 pictures; live from 10.0.0.1:8001");
    QTest::newRow("two") << phases({P::Connected, P::Connected})
                         << QStringLiteral("0 pictures; live from 10.0.0.1:8001 and 10.0.0.2:8001");
    QTest::newRow("three") << phases({P::Connected, P::Connected, P::Connected})
                           << QStringLiteral("0 pictures; live from 10.0.0.1:8001, 10.0.0.2:8001 and 10.0.0.3:8001");
    QTest::newRow("mixed") << phases({P::Waiting, P::Connected, P::Connecting})
                           << QStringLiteral("0 pictures; live from 10.0.0.2:8001, connecting to 10.0.0.3:8001, "
                                             "disconnected from 10.0.0.1:8001, trying again");
    QTest::newRow("one ended") << phases({P::Idle, P::Connected}) << QStringLiteral("0 pictures; live from 10.0.0.2:8001");
    QTest::newRow("all ended") << phases({P::Idle, P::Idle}) << QStringLiteral("0 pictures; live session ended");
}

void GalleryTest::footerNamesEveryLink() {
    QFETCH(QList<int>, phases);
    QFETCH(QString, footer);
    GalleryWindow gallery;
    // Each link connects first, then goes where the case says.
    for (int id = 1; id <= phases.size(); ++id)
        gallery.Apply(LinkSaid(id, LinkReport::Phase::Connected, QStringLiteral("10.0.0.%1:8001").arg(id)));
    for (int id = 1; id <= phases.size(); ++id)
        gallery.Apply(LinkSaid(id, static_cast<LinkReport::Phase>(phases[id - 1]), QStringLiteral("10.0.0.%1:8001").arg(id)));
    QCOMPARE(Footer(gallery)->text(), footer);
}

// Notices come while any link is attached; another link's copy of a
// picture noticed already is not noticed again.
void GalleryTest::noticesFollowEveryLinkAndSkipCopies() {
    GalleryWindow gallery;
    PictureNotifier* notifier = gallery.Notifier();
    notifier->programActive = [] { return false; };
    QSignalSpy notices(notifier, &PictureNotifier::notified);
    gallery.Apply(LinkSaid(1, LinkReport::Phase::Connected, QStringLiteral("10.0.0.1:8001")));
    gallery.Apply(LinkSaid(2, LinkReport::Phase::Connected, QStringLiteral("10.0.0.2:8001")));
    gallery.Apply(LinkSaid(1, LinkReport::Phase::Idle, QStringLiteral("10.0.0.1:8001")));
    QVERIFY(notifier->Live());

    RunReport heard;
    PictureReport& picture = heard.pictures.emplace_back();
    picture.kind = PictureReport::Kind::Thumbnail;
    picture.name = QStringLiteral("thumb_0000C0DE.jpg");
    picture.path = QStringLiteral("/nowhere/thumb_0000C0DE.jpg");
    picture.missing = {3};
    picture.link = 2;
    gallery.Apply(heard);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("New picture: thumb_0000C0DE.jpg"));

    RunReport copy = heard;
    copy.pictures[0].copy = true;
    copy.pictures[0].missing.clear();
    copy.pictures[0].link = 1;
    gallery.Apply(copy);
    // Not gathered for a notice at all (nothing to wait for).
    QCOMPARE(notifier->Waiting(), std::size_t{0});
    QCOMPARE(notices.size(), 1);

    gallery.Apply(LinkSaid(2, LinkReport::Phase::Idle, QStringLiteral("10.0.0.2:8001")));
    QVERIFY(!notifier->Live());
}

// Two links hear one thumbnail: the first lists it with chunks 2 and 4
// missing, the second's copy fills chunk 2. The copy updates the one tile
// (what it lacks, not its time) and the large view; once two links have
// run, the chunk map says which link gave each chunk.
void GalleryTest::aCopyFromAnotherLinkUpdatesItsTileAndColoursItsMap() {
    QTemporaryDir dir;
    const QString name = QStringLiteral("thumb_0000A11B.jpg");
    const QString path = dir.filePath(name);
    // Five chunks: a small picture padded with zeros, as a sender does.
    QByteArray jpeg = MakeJpeg(24, 16, 60);
    QVERIFY(jpeg.size() <= 5 * 200);
    jpeg.append(QByteArray(5 * 200 - jpeg.size(), '\0'));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(jpeg), qint64(jpeg.size()));
    }
    const QString a = QStringLiteral("127.0.0.1:8001"), b = QStringLiteral("127.0.0.1:8002");
    constexpr std::int64_t heardAt = 1765000000000;

    GalleryWindow gallery;
    gallery.resize(600, 400);
    gallery.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gallery));
    QListView* view = gallery.View();
    auto* delegate = qobject_cast<TileDelegate*>(view->itemDelegate());
    QVERIFY(delegate);
    // The map's cells, the file's first chunk first: A and B the links'
    // colours (the first and second source colours), M missing (red in
    // either map), and the usual map's R received.
    const auto cells = [&] {
        const QRect area = delegate->ChunkMapArea(view->visualRect(gallery.Model()->index(0)));
        const QImage shot = view->viewport()->grab().toImage();
        QString said;
        for (int i = 0; i < 5; ++i) {
            const QColor colour = shot.pixelColor(area.left() + area.width() * (2 * i + 1) / 10, area.center().y());
            if (colour == QColor(31, 119, 180)) said += u'A';
            else if (colour == QColor(255, 150, 30)) said += u'B';
            else if (colour == ChunkSources::MissingColour()) said += u'M';
            else if (colour == ChunkColour(ChunkState::Received)) said += u'R';
            else said += u'?';
        }
        return said;
    };

    RunReport first = LinkSaid(1, LinkReport::Phase::Connected, a);
    ThumbnailUnderWay underWay = StartedUnderWay(QStringLiteral("0000A11B"));
    underWay.link = 1;
    first.underWay = underWay;
    gallery.Apply(first);
    RunReport listed;
    PictureReport& picture = listed.pictures.emplace_back();
    picture.kind = PictureReport::Kind::Thumbnail;
    picture.name = name;
    picture.path = path;
    picture.time = heardAt;
    picture.missing = {2, 4};
    picture.link = 1;
    listed.underWay = EndedUnderWay();
    listed.underWay->link = 1;
    gallery.Apply(listed);
    QCOMPARE(gallery.Model()->PictureCount(), 1);
    // One link: the usual map.
    QTRY_COMPARE(cells(), QStringLiteral("RMRMR"));

    // A second link: the map by link.
    gallery.Apply(LinkSaid(2, LinkReport::Phase::Connected, b));
    QTRY_COMPARE(cells(), QStringLiteral("AMAMA"));
    gallery.OpenRow(0);
    LargeView* large = gallery.LargeIfOpen();
    QVERIFY(large);
    auto* legend = large->findChild<QLabel*>(QStringLiteral("LargeViewSources"));
    QVERIFY(legend);
    QCOMPARE(legend->accessibleDescription(), a + QStringLiteral(" 3 chunks; missing: chunks 2, 4"));

    RunReport copied;
    PictureReport& copy = copied.pictures.emplace_back(picture);
    copy.copy = true;
    copy.link = 2;
    copy.time = kNoTime;
    copy.missing = {4};
    gallery.Apply(copied);
    QCOMPARE(gallery.Model()->rowCount(), 1);
    QCOMPARE(gallery.Model()->PictureCount(), 1);
    const QModelIndex tile = gallery.Model()->index(0);
    QCOMPARE(tile.data(GalleryModel::MissingRole).value<QList<int>>(), QList<int>{4});
    QCOMPARE(tile.data(GalleryModel::TimeRole).toLongLong(), heardAt);
    QTRY_COMPARE(cells(), QStringLiteral("AMABA"));
    QCOMPARE(legend->accessibleDescription(),
             a + QStringLiteral(" 3 chunks; ") + b + QStringLiteral(" 1 chunk; missing: chunk 4"));
    QVERIFY2(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text().contains(QStringLiteral("chunk 4 missing")),
             qPrintable(large->findChild<QLabel*>(QStringLiteral("LargeViewMissing"))->text()));
}
