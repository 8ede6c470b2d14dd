// The gallery on its own, fed the pictures of a recording that kss-decode
// decodes into a folder: for the accessibility and notification tests
// (which drive it from outside) and for screenshots.
//
//   GalleryDemo KSS_DECODE RECORDING OUT_DIR [--live] [--quit-after MS]
//
// --live feeds the pictures one by one as a live session would, with no
// window shown (the program is not the active one), so that each arrival
// may raise a desktop notice. With KSS_SCREENSHOTS=DIR set, it saves
// pictures of the gallery, the large view of an incomplete thumbnail, a
// thumbnail half received and pictures held back above into DIR, then ends.
#include <QApplication>
#include <QScrollBar>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTimer>

#include <cstdio>

#include "GalleryModel.h"
#include "GallerySupport.h"
#include "GalleryWindow.h"
#include "LargeView.h"
#include "PictureNotifier.h"
#include "TileImages.h"

using namespace gallery_test;

namespace {

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool Save(QWidget* widget, const QString& path) {
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

int Screenshots(GalleryWindow& gallery, const RunReport& sample, const QString& dir) {
    QDir().mkpath(dir);
    gallery.resize(900, 640);
    gallery.show();
    gallery.Apply(sample);
    Settle(600);
    bool ok = Save(&gallery, dir + QStringLiteral("/gallery.png"));

    // The incomplete thumbnail, large, at the size the view opens with.
    gallery.Model()->SetFilter(GalleryModel::Filter::Incomplete);
    gallery.OpenRow(0);
    Settle(300);
    ok = Save(gallery.Large(), dir + QStringLiteral("/large-incomplete.png")) && ok;
    gallery.Large()->close();
    gallery.Model()->SetFilter(GalleryModel::Filter::All);

    // A thumbnail half received: its first chunks, a gap, some more.
    const PictureReport* largest = nullptr;
    qint64 size = 0;
    for (const PictureReport& picture : sample.pictures)
        if (picture.kind == PictureReport::Kind::Thumbnail && picture.missing.empty() && QFile(picture.path).size() > size) {
            size = QFile(picture.path).size();
            largest = &picture;
        }
    if (!largest) return 1;
    QFile file(largest->path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int count = static_cast<int>(bytes.size() / 200);
    std::vector<int> received;
    for (int chunk = count; chunk > count / 2; --chunk) received.push_back(chunk);
    for (int chunk = count / 2 - 2; chunk >= 3; chunk -= 2) received.push_back(chunk);
    RunReport half;
    half.underWay = UnderWayOf(bytes, received, QStringLiteral("4B56010A"));
    gallery.Apply(half);
    gallery.View()->scrollToTop();
    Settle(400);
    ok = Save(&gallery, dir + QStringLiteral("/gallery-under-way.png")) && ok;
    {
        // Its tile alone, enlarged so that its chunk map can be read.
        const QRect tile = gallery.View()->visualRect(gallery.Model()->index(0));
        const QImage grabbed = gallery.View()->viewport()->grab(tile).toImage();
        const bool saved = grabbed.scaled(grabbed.size() * 3).save(dir + QStringLiteral("/tile-under-way.png"));
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(dir + QStringLiteral("/tile-under-way.png")));
        ok = saved && ok;
    }
    gallery.OpenRow(0);
    Settle(300);
    ok = Save(gallery.Large(), dir + QStringLiteral("/large-under-way.png")) && ok;
    gallery.Large()->close();

    // A live session while the user has chosen an older tile: the pictures
    // that arrive wait above, the footer says how many.
    RunReport written;
    PictureReport finished = *largest;
    finished.name = QStringLiteral("thumb_4B56010A.jpg");
    written.pictures = {finished};
    written.underWay = ThumbnailUnderWay();  // none under way now
    gallery.Apply(written);
    gallery.View()->setCurrentIndex(gallery.Model()->index(4, 0));
    // Scrolled down a little: new pictures wait above.
    gallery.View()->verticalScrollBar()->setValue(gallery.View()->gridSize().height() / 2);
    Settle(100);
    RunReport live;
    LinkReport link;
    link.phase = LinkReport::Phase::Connected;
    link.peer = QStringLiteral("127.0.0.1:8001");
    live.link = link;
    for (const PictureReport& picture : sample.pictures)
        if (picture.kind == PictureReport::Kind::Icon && live.pictures.size() < 3) live.pictures.push_back(picture);
    gallery.Apply(live);
    Settle(300);
    ok = Save(&gallery, dir + QStringLiteral("/held-notice.png")) && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("GalleryDemo"));
    QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: GalleryDemo KSS_DECODE RECORDING OUT_DIR [--live] [--quit-after MS]\n");
        return 2;
    }
    const bool live = args.contains(QStringLiteral("--live"));
    int quitAfter = 0;
    if (const int at = args.indexOf(QStringLiteral("--quit-after")); at > 0 && at + 1 < args.size())
        quitAfter = args[at + 1].toInt();
    QString error;
    const RunReport sample = DecodeToReport(args[1], args[2], args[3], &error);
    if (sample.pictures.empty()) {
        std::fprintf(stderr, "kss-decode failed: %s\n", qPrintable(error));
        return 1;
    }
    GalleryWindow gallery;
    const QString shots = qEnvironmentVariable("KSS_SCREENSHOTS");
    if (!shots.isEmpty()) return Screenshots(gallery, sample, shots);

    if (quitAfter > 0) QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    if (live) {
        // A live session: the link is connected, then the pictures come one
        // by one, with their descriptions, while no window is shown.
        RunReport connected;
        LinkReport link;
        link.phase = LinkReport::Phase::Connected;
        link.peer = QStringLiteral("127.0.0.1:8001");
        connected.link = link;
        connected.descriptions = sample.descriptions;
        gallery.Apply(connected);
        QObject::connect(gallery.Notifier(), &PictureNotifier::notified, [](const QString& summary, const QString&) {
            std::printf("notified: %s\n", qPrintable(summary));
            std::fflush(stdout);
        });
        auto* feed = new QTimer(&app);
        auto next = std::make_shared<std::size_t>(0);
        QObject::connect(feed, &QTimer::timeout, [&gallery, &sample, next, feed] {
            if (*next >= sample.pictures.size()) {
                feed->stop();
                return;
            }
            RunReport one;
            one.pictures.push_back(sample.pictures[(*next)++]);
            gallery.Apply(one);
        });
        feed->start(200);
    } else {
        gallery.Apply(sample);
        gallery.show();
        // There is no window manager to hand it the focus.
        gallery.activateWindow();
        std::printf("shown\n");
        std::fflush(stdout);
    }
    return app.exec();
}
