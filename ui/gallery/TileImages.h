// Pictures for the gallery's tiles and the large view, and the loader that
// makes tiles off the window's thread.
#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <vector>

#include "PartialJpeg.h"

// The colour of a field not received yet, and of rows known to be missing.
inline constexpr QRgb kFieldColour = 0xffc8c8c8;
inline constexpr QRgb kMissingColour = 0xff5a5a5a;

// One picture as the gallery shows it.
struct PictureImage {
    QImage image;      // null when the file can't be read or is no picture
    int chunks = 0;    // a thumbnail's chunk count (file size / 200)
    int goodRows = -1; // rows shown as decoded; -1 when all are
    int height = 0;    // the picture's own height
};

// Reads a picture file. A thumbnail written with chunks missing (`missing`,
// not empty) shows only the rows decoded from the chunks before the first
// missing one, the rest marked as missing, unless `asWritten`. With a valid
// `fit`, the image is scaled down to fit in it (kept in proportion).
PictureImage LoadPicture(const QString& path, const std::vector<int>& missing, bool asWritten, QSize fit = QSize());
// A picture as its tile shows it in a square of `edge` pixels: a larger one
// shrunk smooth to fit, a smaller one enlarged by the largest whole factor
// that fits, every pixel a sharp square; never past the square.
QImage ScaleToTile(const QImage& image, int edge);

// The rows a beginning of a JPEG decodes, the rest a plain field.
PictureImage RenderPrefix(const QByteArray& prefix);
// Marks rows from `from` down as missing (a dark field with red hatching).
void MarkMissingRows(QImage& image, int from);

// Loads tiles on a thread pool and keeps the latest in a cache bounded in
// bytes. Tile() answers at once: the tile when cached, else a null image and
// a load is queued; loaded() says that tiles arrived (at most about every
// 30 ms). Requests are served newest first, and the oldest are dropped past
// a bound, so paging quickly through a long run loads what is on screen
// now, not everything that passed by.
class TileLoader : public QObject {
    Q_OBJECT
public:
    explicit TileLoader(QObject* parent = nullptr);
    ~TileLoader() override;

    struct Tile {
        QImage image;
        int chunks = 0;
        bool failed = false;
    };
    // The tile of `path` in a box of `edge` pixels, or null when not loaded yet.
    const Tile* Find(const QString& path, int edge, const std::vector<int>& missing, bool asWritten);
    // The file at `path` was written again: its tiles are loaded afresh
    // (a load under way still reads the file it found).
    void Forget(const QString& path);
    void SetCacheBytes(qint64 bytes);
    void Clear();
    int Pending() const;
    // Waits until no load is queued or running (tests and the benchmark).
    void WaitForIdle();

    static constexpr int kMaxQueued = 256;

signals:
    void loaded();

private:
    struct Request {
        QString key;
        QString path;
        int edge = 0;
        std::vector<int> missing;
        bool asWritten = false;
    };
    void Work();
    void Deliver(const QString& key, Tile tile);

    QThreadPool pool_;
    mutable QMutex mutex_;
    std::deque<Request> queue_;  // newest at the back
    QSet<QString> queued_;       // keys queued or being loaded (window thread's view)
    QCache<QString, Tile> cache_;
    QHash<QString, int> rewrites_;  // how often each path was forgotten: part of its tiles' keys
    QTimer notify_;
};

// The thumbnail under way, drawn from the bytes received so far. Redrawn at
// most every kIntervalMs; changed() says a new drawing is there.
class UnderWayRenderer : public QObject {
    Q_OBJECT
public:
    explicit UnderWayRenderer(QObject* parent = nullptr);
    static constexpr int kIntervalMs = 40;

    // The bytes known now (chunk mark down to the first gap). A drawing is
    // made at once when the last one is older than the interval, else when
    // the interval ends.
    void SetPrefix(const QByteArray& prefix);
    void Reset();
    const PictureImage& Picture() const { return picture_; }
    int Version() const { return version_; }
    // The bytes the current drawing was made from.
    const QByteArray& Drawn() const { return drawn_; }

signals:
    void changed();

private:
    void Render();
    QByteArray prefix_;
    QByteArray drawn_;
    PictureImage picture_;
    QTimer timer_;
    qint64 lastRender_ = 0;
    int version_ = 0;
};
