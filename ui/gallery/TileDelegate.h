// Draws one gallery tile: the picture scaled into a square, its name, the
// description and reception time below, and for an incomplete thumbnail a
// red mark and its chunk map; the thumbnail under way shows the rows
// received so far over a plain field, with its chunk map.
#pragma once

#include <functional>

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>

#include <memory>

#include "ChunkStates.h"

struct ChunkSources;

class QFontMetrics;
class TileLoader;
class UnderWayRenderer;

class TileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TileDelegate(TileLoader* loader, UnderWayRenderer* underWay, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void SetEdge(int edge);  // the picture square, in pixels
    int Edge() const { return edge_; }
    void SetShowAsWritten(bool asWritten) { asWritten_ = asWritten; }
    bool ShowAsWritten() const { return asWritten_; }
    QSize TileSize() const;
    // Where a tile drawn in `rect` has its chunk map.
    QRect ChunkMapArea(const QRect& rect) const;

    // Draws a chunk map: one cell per chunk, the file's first chunk on the
    // left, in its state's colour (ChunkColour).
    static void PaintChunkMap(QPainter* painter, const QRect& area, const QList<ChunkState>& states);
    // A row of `count` cells across `area`, cell i in colourOf(i), with a
    // gap between cells while they are wide enough to tell apart.
    static void PaintCells(QPainter* painter, const QRect& area, int count,
                           const std::function<QColor(int)>& colourOf);

    // Merged pictures: the chunk map coloured by the recording each chunk
    // came from, for every picture the sources name. Null: the usual map.
    void SetChunkSources(std::shared_ptr<const ChunkSources> sources) { sources_ = std::move(sources); }

    // A picture's name in `width` pixels: whole when it fits, else without
    // its kind ("thumb_", "icon_"), then without its extension, so that the
    // identifier stays.
    static QString ElideName(const QString& name, const QFontMetrics& metrics, int width);

private:
    QString Elided(const QString& text, const QFont& font, Qt::TextElideMode mode, int width) const;

    mutable QCache<QString, QString> elided_{2048};
    mutable int elidedWidth_ = -1;
    mutable QFont elidedFont_;
    TileLoader* loader_;
    UnderWayRenderer* underWay_;
    int edge_ = 128;
    bool asWritten_ = false;
    std::shared_ptr<const ChunkSources> sources_;
};
