/*
 * Turns picture files and received byte prefixes into tile images, and loads tiles off the
 * window's thread. LoadPicture reads a file whole, or for a thumbnail with gaps decodes only the
 * bytes before the first gap and hatches the rest. RenderPrefix draws the thumbnail still being
 * received. TileLoader takes requests from the window thread into a bounded queue that a pool
 * serves newest first, and hands the results back as queued calls into a cache bounded in bytes.
 * UnderWayRenderer redraws the prefix at most every kIntervalMs.
 */
#include "TileImages.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QMutexLocker>
#include <QPainter>
#include <QThread>

#include <algorithm>

namespace {

constexpr qint64 kChunkBytes = 200;
// No thumbnail file is larger than 200 chunks; anything larger is read as a
// whole file only through the image reader.
constexpr qint64 kMaxThumbnailBytes = 200 * kChunkBytes;

QImage FitInto(const QImage& image, QSize fit) {
    if (!fit.isValid() || image.isNull()) return image;
    if (image.width() <= fit.width() && image.height() <= fit.height()) return image;
    return image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// Does nothing for a null image or a start at or past the last row.
void MarkMissingRows(QImage& image, int from) {
    if (from >= image.height() || image.isNull()) return;
    QPainter painter(&image);
    const QRect rest(0, from, image.width(), image.height() - from);
    painter.fillRect(rest, QColor::fromRgb(kMissingColour));
    painter.fillRect(rest, QBrush(QColor(220, 40, 40), Qt::BDiagPattern));
}

QImage ScaleToTile(const QImage& image, int edge) {
    // ScaleToTile turns a 200×100 image into 128×64 for an edge of 128.
    if (image.isNull() || edge <= 0) return image;
    if (image.width() > edge || image.height() > edge)
        return image.scaled(QSize(edge, edge), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A 40×30 image with an edge of 128 has a factor of min(3, 4) = 3 and becomes 120×90, with
    // pixels copied and not blended.
    const int factor = std::min(edge / image.width(), edge / image.height());
    if (factor <= 1) return image;
    return image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

PictureImage RenderPrefix(const QByteArray& prefix) {
    PictureImage result;
    PartialPicture partial = DecodeJpegPrefix(prefix, QColor::fromRgb(kFieldColour));
    // With no header the result is an empty PictureImage, which the tile shows as "receiving".
    if (!partial.header) return result;
    result.image = std::move(partial.image);
    result.height = result.image.height();
    result.goodRows = partial.complete ? -1 : partial.rows;
    return result;
}

PictureImage LoadPicture(const QString& path, const std::vector<int>& missing, bool asWritten, QSize fit) {
    PictureImage result;
    QFile file(path);
    if (!missing.empty()) {
        const qint64 size = file.size();
        // For example, 10 000 bytes make 50 chunks. Sizes are capped at 200 chunks.
        result.chunks = static_cast<int>(std::min<qint64>(size, kMaxThumbnailBytes) / kChunkBytes);
    }
    if (!missing.empty() && !asWritten) {
        // The file runs from the highest chunk down to chunk 1; the first
        // gap is the highest missing chunk. Bytes before it are good.
        const int firstGap = *std::max_element(missing.begin(), missing.end());
        // With 50 chunks and {30, 12} missing, the gap is chunk 30, and the chunks 50 down to 31
        // (20 × 200 = 4000 bytes) are decoded. A gap above the chunk count gives 0 bytes.
        const qint64 good = std::max(0, result.chunks - firstGap) * kChunkBytes;
        if (!file.open(QIODevice::ReadOnly)) return result;
        const QByteArray prefix = file.read(good);
        PartialPicture partial = DecodeJpegPrefix(prefix, QColor::fromRgb(kMissingColour));
        if (!partial.header) {
            // Not even the size is known: a missing-only field of the
            // file's usual shape.
            QImage field(64, 48, QImage::Format_RGB32);
            field.fill(kMissingColour);
            MarkMissingRows(field, 0);
            result.image = FitInto(field, fit);
            result.goodRows = 0;
            return result;
        }
        result.height = partial.image.height();
        result.goodRows = partial.complete ? -1 : partial.rows;
        // Rows the good bytes did not reach are hatched as missing.
        if (!partial.complete) MarkMissingRows(partial.image, partial.rows);
        result.image = FitInto(partial.image, fit);
        return result;
    }
    QImageReader reader(path);
    // The file's own orientation is left as stored.
    reader.setAutoTransform(false);
    const QSize own = reader.size();
    result.height = own.height();
    // The reader scales while it decodes, so a large file is never held at full size. expandedTo
    // keeps a very thin picture at least 1 pixel wide or tall.
    if (fit.isValid() && own.isValid() && (own.width() > fit.width() || own.height() > fit.height()))
        reader.setScaledSize(own.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    // On a failed read, chunks and height are still returned with a null image.
    if (image.isNull()) return result;
    result.image = std::move(image);
    return result;
}

TileLoader::TileLoader(QObject* parent) : QObject(parent) {
    // Loading gives way to the window's thread: one core is left for it.
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    pool_.setThreadPriority(QThread::LowPriority);
    // The cost is the image's bytes (see Deliver), so this allows 48 MiB of tiles.
    cache_.setMaxCost(48 * 1024 * 1024);
    notify_.setSingleShot(true);
    // Single-shot: loads that finish within 30 ms share one loaded() signal.
    notify_.setInterval(30);
    connect(&notify_, &QTimer::timeout, this, &TileLoader::loaded);
}

TileLoader::~TileLoader() {
    {
        QMutexLocker lock(&mutex_);
        // Tasks that have not started find the queue empty and return at once; waitForDone then
        // waits only for loads already running.
        queue_.clear();
    }
    pool_.waitForDone();
}

void TileLoader::SetCacheBytes(qint64 bytes) { cache_.setMaxCost(std::max<qint64>(bytes, 1)); }

void TileLoader::Forget(const QString& path) { ++rewrites_[path]; }

void TileLoader::Clear() {
    QMutexLocker lock(&mutex_);
    queue_.clear();
    cache_.clear();
    queued_.clear();
}

int TileLoader::Pending() const { return static_cast<int>(queued_.size()); }

void TileLoader::WaitForIdle() {
    pool_.waitForDone();
}

const TileLoader::Tile* TileLoader::Find(const QString& path, int edge, const std::vector<int>& missing,
                                         bool asWritten) {
    const bool partial = !missing.empty() && !asWritten;
    QString key = path;
    key += QLatin1Char('\n') + QString::number(edge) + (partial ? QStringLiteral("p") : QString());
    // Each Forget changes the key, so the old tile is not found again and drops out of the cache
    // in time.
    if (const int rewrites = rewrites_.value(path); rewrites > 0) key += QLatin1Char('\n') + QString::number(rewrites);
    if (const Tile* tile = cache_.object(key)) return tile;
    // Already asked for: no second request is made while one is queued or running.
    if (queued_.contains(key)) return nullptr;
    queued_.insert(key);
    {
        QMutexLocker lock(&mutex_);
        queue_.push_back({key, path, edge, missing, asWritten});
        while (static_cast<int>(queue_.size()) > kMaxQueued) {
            // The oldest request is for a tile long scrolled past: drop it.
            queued_.remove(queue_.front().key);
            queue_.pop_front();
        }
    }
    // There is one pool task per request; tasks whose request was dropped find less in the queue
    // and return.
    pool_.start([this] { Work(); });
    return nullptr;
}

void TileLoader::Work() {
    Request request;
    {
        QMutexLocker lock(&mutex_);
        if (queue_.empty()) return;
        // Newest first: the tile requested last is the one most likely still on screen.
        request = std::move(queue_.back());
        queue_.pop_back();
    }
    PictureImage picture = LoadPicture(request.path, request.missing, request.asWritten,
                                       QSize(request.edge, request.edge));
    // LoadPicture only shrinks; here a small picture is also enlarged for its square.
    picture.image = ScaleToTile(picture.image, request.edge);
    // In the format the window paints in, so that drawing a tile is a copy.
    if (!picture.image.isNull())
        picture.image = picture.image.convertToFormat(picture.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                                      : QImage::Format_RGB32);
    Tile tile;
    tile.image = std::move(picture.image);
    tile.chunks = picture.chunks;
    tile.failed = tile.image.isNull();
    // Queued to the loader's own thread, so cache_ and queued_ are touched only there.
    QMetaObject::invokeMethod(
        this, [this, key = request.key, tile = std::move(tile)]() mutable { Deliver(key, std::move(tile)); },
        Qt::QueuedConnection);
}

void TileLoader::Deliver(const QString& key, Tile tile) {
    // Clear emptied queued_ while this load ran, so its result is thrown away.
    if (!queued_.remove(key)) return;  // cleared meanwhile
    // At least 256 bytes, so null images for failed loads still count against the bound.
    const qint64 cost = std::max<qint64>(tile.image.sizeInBytes(), 256);
    cache_.insert(key, new Tile(std::move(tile)), cost);
    if (!notify_.isActive()) notify_.start();
}

UnderWayRenderer::UnderWayRenderer(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &UnderWayRenderer::Render);
}

void UnderWayRenderer::SetPrefix(const QByteArray& prefix) {
    prefix_ = prefix;
    // A prefix equal to the last drawn one needs no drawing, and no timer is armed.
    if (prefix_ == drawn_) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 since = now - lastRender_;
    if (since >= kIntervalMs) {
        timer_.stop();
        Render();
    } else if (!timer_.isActive()) {
        // With the last drawing 15 ms ago, the timer runs for 25 ms. When it fires, Render draws
        // prefix_ as it is then, the newest one set.
        timer_.start(static_cast<int>(kIntervalMs - since));
    }
}

void UnderWayRenderer::Reset() {
    timer_.stop();
    prefix_.clear();
    drawn_.clear();
    picture_ = PictureImage();
    // The version goes up on every change, so a viewer can tell a new drawing from one it has
    // already shown.
    ++version_;
    emit changed();
}

void UnderWayRenderer::Render() {
    lastRender_ = QDateTime::currentMSecsSinceEpoch();
    drawn_ = prefix_;
    picture_ = RenderPrefix(prefix_);
    ++version_;
    emit changed();
}
