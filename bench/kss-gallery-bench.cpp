// The gallery with every picture of a large recording.
//
//   kss-gallery-bench KSS_DECODE RECORDING PICTURE_DIR [REPEAT]
//
// REPEAT (default 1) lists every picture that many times over, as a run
// that decodes the recording REPEAT times would: the 256 MB recording holds
// about 49,600 pictures, three passes about 149,000.
// kss-decode decodes RECORDING into PICTURE_DIR (again only when the
// recording is newer than the list it printed, kept in the folder); the gallery, shown offscreen, is then fed reports
// for all of its pictures in batches of 1,000, as a pass sends them. Then:
//  - first paint: from the end of the feed to the end of the list's first
//    paint (target <= 300 ms);
//  - memory: the whole process's resident memory with the gallery open and
//    its tiles on screen loaded (target <= 300 MB);
//  - paging: Page Down from the first tile to the last, one key every 8 ms
//    (a key held down), while a timer on the window's thread ticks every
//    millisecond; the longest gap between two ticks is the longest the
//    window went without answering (target <= 50 ms);
//  - the thumbnail under way: a 320 x 240 picture's chunks arrive one every
//    30 ms; from each chunk's arrival to the list's next paint that shows
//    that chunk's drawing, 99th percentile (target <= 100 ms). A paint is
//    timed at its start, so the figure leaves out the tile's own drawing
//    (well under a millisecond).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "GalleryModel.h"
#include "GallerySupport.h"
#include "GalleryWindow.h"
#include "TileImages.h"

using namespace gallery_test;

namespace {

double ResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Notes when the watched widget was last painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;
    qint64 lastPaintNs = 0;
    QElapsedTimer* clock = nullptr;
    std::function<void(qint64)> onPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (clock) lastPaintNs = clock->nsecsElapsed();
            if (onPaint) onPaint(lastPaintNs);
        }
        return false;
    }
};

// Set once a target is missed: the benchmark then exits with 1.
bool missed = false;

const char* Verdict(bool met) {
    missed = missed || !met;
    return met ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: kss-gallery-bench KSS_DECODE RECORDING PICTURE_DIR [REPEAT]\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QString error;
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const QString recording = QString::fromLocal8Bit(argv[2]);
    QFile list(QDir(folder).filePath(QStringLiteral("kss-decode.json")));
    RunReport all;
    if (list.exists() && QFileInfo(list).lastModified() > QFileInfo(recording).lastModified() &&
        list.open(QIODevice::ReadOnly)) {
        all = ReportFromJson(list.readAll(), folder);
    } else {
        QByteArray printed;
        all = DecodeToReport(QString::fromLocal8Bit(argv[1]), recording, folder, &error, &printed);
        if (list.open(QIODevice::WriteOnly)) list.write(printed);
    }
    if (all.pictures.empty()) {
        std::fprintf(stderr, "kss-decode failed: %s\n", qPrintable(error));
        return 1;
    }
    const int repeat = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const std::size_t once = all.pictures.size();
    const std::size_t thumbnailsOnce = all.descriptions.size();
    for (int pass = 1; pass < repeat; ++pass) {
        // The gallery keeps one tile per file: each pass's copies name the
        // same files by paths of their own ("folder/././name"), as the
        // files of as many different recordings would be.
        QString again;
        for (int k = 0; k < pass; ++k) again += QStringLiteral("./");
        for (std::size_t i = 0; i < once; ++i) {
            PictureReport copy = all.pictures[i];
            copy.path = QDir(folder).filePath(again + copy.name);
            if (copy.kind == PictureReport::Kind::Thumbnail) copy.index += thumbnailsOnce * static_cast<std::size_t>(pass);
            all.pictures.push_back(std::move(copy));
        }
        for (std::size_t i = 0; i < thumbnailsOnce; ++i) {
            DescriptionReport copy = all.descriptions[i];
            copy.index += thumbnailsOnce * static_cast<std::size_t>(pass);
            all.descriptions.push_back(std::move(copy));
        }
    }
    const std::size_t count = all.pictures.size();
    std::printf("pictures: %zu (%zu in the recording, listed %d times; decoded in %.1f s)\n", count, once, repeat,
                clock.elapsed() / 1000.0);

    // The reports, as a pass sends them.
    std::vector<RunReport> batches;
    for (std::size_t at = 0; at < count; at += 1000) {
        RunReport batch;
        const std::size_t end = std::min(count, at + 1000);
        batch.pictures.assign(std::make_move_iterator(all.pictures.begin() + static_cast<std::ptrdiff_t>(at)),
                              std::make_move_iterator(all.pictures.begin() + static_cast<std::ptrdiff_t>(end)));
        for (const DescriptionReport& description : all.descriptions)
            if (description.index >= at && description.index < end) batch.descriptions.push_back(description);
        batches.push_back(std::move(batch));
    }
    // Descriptions beyond the pictures' count (thumbnails are fewer).
    all = RunReport();

    auto* gallery = new GalleryWindow;
    gallery->resize(1200, 900);
    gallery->show();
    QListView* view = gallery->View();
    PaintWatch watch(view->viewport());
    watch.clock = &clock;
    QApplication::processEvents();

    clock.restart();
    for (RunReport& batch : batches) {
        gallery->Apply(batch);
        batch = RunReport();
        QApplication::processEvents();
    }
    batches.clear();
    batches.shrink_to_fit();
    const double feedMs = clock.nsecsElapsed() / 1e6;

    // First paint after the feed.
    const int paintsBefore = watch.paints;
    const qint64 fed = clock.nsecsElapsed();
    QElapsedTimer wait;
    wait.start();
    while (watch.paints == paintsBefore && wait.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double firstPaintMs = (clock.nsecsElapsed() - fed) / 1e6;
    std::printf("feed: %d entries in %.0f ms (%zu batches of 1,000)\n", gallery->Model()->rowCount(), feedMs,
                (count + 999) / 1000);
    std::printf("first paint after the feed: %.1f ms (target <= 300 ms: %s)\n", firstPaintMs,
                Verdict(firstPaintMs <= 300));

    // Tiles on screen loaded, then memory.
    wait.restart();
    while (wait.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (gallery->Loader()->Pending() == 0 && wait.elapsed() > 300) break;
    }
    malloc_trim(0);
    const double memory = ResidentMb();
    std::printf("memory with the gallery open: %.0f MB resident (target <= 300 MB: %s)\n", memory,
                Verdict(memory <= 300));

    // Paging from the first tile to the last.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    view->scrollToTop();
    QApplication::processEvents();
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    std::vector<qint64> gaps;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        gaps.push_back(now - lastTick);
        lastTick = now;
    });
    int pages = 0;
    QTimer pager;
    pager.setTimerType(Qt::PreciseTimer);
    QEventLoop paging;
    int lastRow = -1;
    QObject::connect(&pager, &QTimer::timeout, [&] {
        const int row = view->currentIndex().row();
        if (row >= view->model()->rowCount() - 1) {
            paging.quit();
            return;
        }
        // Page Down stops in the last row of tiles, in its column: End
        // takes the last step.
        QTest::keyClick(view, row == lastRow ? Qt::Key_End : Qt::Key_PageDown);
        lastRow = row;
        ++pages;
    });
    const qint64 pagingStart = clock.nsecsElapsed();
    lastTick = pagingStart;
    heartbeat.start(1);
    pager.start(8);
    paging.exec();
    heartbeat.stop();
    pager.stop();
    const double pagingS = (clock.nsecsElapsed() - pagingStart) / 1e9;
    const double longestMs = longest / 1e6;
    std::printf("paging: %d pages to the last tile (row %d) in %.1f s, longest stall %.1f ms (target <= 50 ms: %s)\n",
                pages, view->currentIndex().row(), pagingS, longestMs, Verdict(longestMs <= 50));
    std::sort(gaps.begin(), gaps.end());
    const auto over = [&](double ms) {
        return static_cast<long>(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), static_cast<qint64>(ms * 1e6)));
    };
    if (!gaps.empty())
        std::printf("  gaps between ticks: 99.9th percentile %.1f ms; over 20 ms: %ld, over 50 ms: %ld (of %zu)\n",
                    gaps[gaps.size() * 999 / 1000] / 1e6, over(20), over(50), gaps.size());
    std::printf("memory after paging: %.0f MB resident\n", ResidentMb());

    // The thumbnail under way: chunks one by one.
    view->scrollToTop();
    QApplication::processEvents();
    QImage picture(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 5 + y) & 255, (x ^ y) & 255, (y * 3) & 255));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 90);
    }
    const int chunks = static_cast<int>((jpeg.size() + 199) / 200);
    // A chunk is on screen when a paint follows a drawing made from a
    // prefix that holds it.
    std::vector<qint64> arrived;
    std::vector<double> latencies;
    std::size_t shown = 0;  // chunks (in arrival order) on screen
    qsizetype drawnBytes = 0;
    QObject::connect(gallery->UnderWay(), &UnderWayRenderer::changed,
                     [&] { drawnBytes = gallery->UnderWay()->Drawn().size(); });
    watch.onPaint = [&](qint64 at) {
        while (shown < arrived.size() && static_cast<qsizetype>(shown + 1) * 200 <= drawnBytes) {
            latencies.push_back((at - arrived[shown]) / 1e6);
            ++shown;
        }
    };
    std::vector<int> received;
    QTimer feed;
    QEventLoop feeding;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (static_cast<int>(received.size()) >= chunks - 1) {
            if (shown >= arrived.size() || clock.nsecsElapsed() - arrived.back() > 2'000'000'000LL) feeding.quit();
            return;
        }
        received.push_back(chunks - static_cast<int>(received.size()));
        arrived.push_back(clock.nsecsElapsed());
        RunReport report;
        report.underWay = UnderWayOf(jpeg, received);
        gallery->Apply(report);
    });
    feed.start(30);
    feeding.exec();
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies.empty() ? -1 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    const double p50 = latencies.empty() ? -1 : latencies[latencies.size() / 2];
    std::printf("under way: %d chunks of %lld bytes, %zu measured; chunk to rows on screen median %.1f ms, "
                "p99 %.1f ms (target <= 100 ms: %s)\n",
                chunks, static_cast<long long>(jpeg.size()), latencies.size(), p50, p99,
                Verdict(p99 >= 0 && p99 <= 100));
    delete gallery;
    return missed ? 1 : 0;
}
