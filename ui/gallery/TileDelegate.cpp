/*
 * Paints one gallery tile from the model's roles and gives the views its size. The picture comes
 * from one of three places: the UnderWayRenderer for the thumbnail being received, a placeholder
 * for a file not written, or the TileLoader cache for a written file. The cache answers null until
 * a load finishes, and the tile then shows a plain field. The chunk map under the square comes
 * from the chunk sources when they name the picture, and otherwise from the chunk states. Three
 * text lines follow: name, description, and time or chunk counts. Elided keeps the shortened texts
 * cached per width and font.
 */
#include "TileDelegate.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QPainter>
#include <QStyle>

#include "ChunkSources.h"
#include "CutIcon.h"
#include "GalleryModel.h"
#include "TileImages.h"
#include "Wording.h"

namespace {

constexpr int kMargin = 6;
constexpr int kMapHeight = 8;
const QColor kIncomplete(200, 30, 30);

// Three lines are drawn in paint: the name, the description and the time. TileSize reserves room
// for this many.
int TextLines() { return 3; }

}  // namespace

TileDelegate::TileDelegate(TileLoader* loader, UnderWayRenderer* underWay, QObject* parent)
    : QStyledItemDelegate(parent), loader_(loader), underWay_(underWay) {}

// The square stays between 48 and 512 pixels; the triangle size and the chunk map width follow
// from it.
void TileDelegate::SetEdge(int edge) { edge_ = std::clamp(edge, 48, 512); }

QSize TileDelegate::TileSize() const {
    const int line = QFontMetrics(QApplication::font()).height();
    // For example, an edge of 128 and a 16-pixel line give 140 × (140 + 8 + 4 + 48) = 140 × 200.
    return {edge_ + 2 * kMargin, edge_ + 2 * kMargin + kMapHeight + 4 + TextLines() * line};
}

QRect TileDelegate::ChunkMapArea(const QRect& rect) const {
    // The same 2-pixel inset and margin as paint uses, so hit tests on the map match what was
    // drawn.
    const QRect tile = rect.adjusted(2, 2, -2, -2);
    // Under the picture square, 2 pixels apart.
    return {tile.left() + kMargin - 2, tile.top() + kMargin - 2 + edge_ + 2, edge_, kMapHeight};
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return TileSize(); }

void TileDelegate::PaintChunkMap(QPainter* painter, const QRect& area, const QList<ChunkState>& states) {
    PaintCells(painter, area, static_cast<int>(states.size()), [&](int i) { return ChunkColour(states[i]); });
}

void TileDelegate::PaintCells(QPainter* painter, const QRect& area, int count,
                              const std::function<QColor(int)>& colourOf) {
    if (count <= 0 || area.width() <= 0) return;
    painter->save();
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Cell edges come from integer division, so the widths differ by at most a pixel. Width
        // 100 with 3 cells gives edges 0, 33, 66 and 100.
        const int left = area.left() + area.width() * i / count;
        const int right = area.left() + area.width() * (i + 1) / count;
        // Up to 60 cells, each loses a pixel as a gap, so the example above draws widths 32, 32
        // and 33. With more cells there is no gap, and every cell keeps at least 1 pixel.
        const QRect cell(left, area.top(), std::max(1, right - left - (count <= 60 ? 1 : 0)), area.height());
        painter->fillRect(cell, colourOf(i));
    }
    painter->restore();
}

QString TileDelegate::ElideName(const QString& name, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(name) <= width) return name;
    // "thumb_" and "icon_" are the same on every tile, the identifier or
    // number after them is what tells the pictures apart: the kind goes
    // first, then the extension, then the identifier's first digits.
    const QChar ellipsis(0x2026);
    // With no '_' the whole name counts as the rest.
    const qsizetype kindEnd = name.indexOf(QLatin1Char('_'));
    const QString rest = kindEnd >= 0 ? name.mid(kindEnd + 1) : name;
    const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a name that starts with '.' whole as its stem.
    const QString stem = dot > 0 ? rest.left(dot) : rest;
    // For "thumb_12345.jpg" the tries are "…12345.jpg", then "…12345", then "12345" elided on the
    // left, which keeps its last digits.
    for (const QString& shorter : {ellipsis + rest, ellipsis + stem})
        if (metrics.horizontalAdvance(shorter) <= width) return shorter;
    return metrics.elidedText(stem, Qt::ElideLeft, width);
}

QString TileDelegate::Elided(const QString& text, const QFont& font, Qt::TextElideMode mode, int width) const {
    // Shortening a text means shaping it: the tiles on screen keep theirs.
    if (width != elidedWidth_ || font != elidedFont_) {
        elided_.clear();
        elidedWidth_ = width;
        elidedFont_ = font;
    }
    // A control character separates the text from the mode and boldness, so that two different
    // texts cannot make the same key.
    const QString key = text + QChar(u'\x1f') + QString::number(int(mode)) + (font.bold() ? u'b' : u'n');
    if (const QString* cached = elided_.object(key)) return *cached;
    const QString result = mode == Qt::ElideMiddle ? ElideName(text, QFontMetrics(font), width)
                                                   : QFontMetrics(font).elidedText(text, mode, width);
    // The QCache takes ownership of the new string; each entry costs 1, so it holds up to 2048
    // texts.
    elided_.insert(key, new QString(result));
    return result;
}

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    painter->save();
    // Inset by 2 pixels on each side, so neighbouring tiles have a gap between them.
    const QRect tile = option.rect.adjusted(2, 2, -2, -2);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    painter->fillRect(tile, selected ? palette.highlight() : palette.base());
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(palette.highlight().color().darker(130), 1, Qt::DashLine));
        painter->drawRect(tile.adjusted(0, 0, -1, -1));
    }

    const QRect square(tile.left() + kMargin - 2, tile.top() + kMargin - 2, edge_, edge_);
    const bool underWay = index.data(GalleryModel::IsUnderWayRole).toBool();
    const bool incomplete = index.data(GalleryModel::IsIncompleteRole).toBool();
    const QString path = index.data(GalleryModel::PathRole).toString();
    QList<bool> map;

    QImage image;
    QString placeholder;
    if (underWay) {
        // At the size its tile will have once it is written.
        image = ScaleToTile(underWay_->Picture().image, edge_);
        if (image.isNull()) placeholder = QStringLiteral("receiving");
        map = index.data(GalleryModel::ChunkMapRole).value<QList<bool>>();
    } else if (!index.data(GalleryModel::WrittenRole).toBool()) {
        placeholder = QStringLiteral("not written");
    } else {
        const QList<int> missingList = index.data(GalleryModel::MissingRole).value<QList<int>>();
        const std::vector<int> missing(missingList.begin(), missingList.end());
        // Null while the tile is loading: the image stays null with no placeholder, so only the
        // plain field is drawn.
        if (const TileLoader::Tile* loaded = loader_->Find(path, edge_, missing, asWritten_)) {
            // A failed load still has its null image, so the placeholder text is shown over the
            // field.
            if (loaded->failed) placeholder = QStringLiteral("no picture");
            image = loaded->image;
            // An icon cut short: the rows that never arrived are hatched.
            if (const auto bytes = index.data(GalleryModel::MissingBytesRole).toULongLong(); bytes > 0)
                image = HatchRows(image, MissingIconRowsOfFile(path, bytes));
            // Cells go from the highest chunk down to chunk 1, which puts the file's first chunk
            // on the left. A true cell is a chunk that arrived.
            if (incomplete && loaded->chunks > 0) {
                for (int chunk = loaded->chunks; chunk >= 1; --chunk)
                    map << !missingList.contains(chunk);
            }
        }
    }
    if (!image.isNull()) {
        // A picture smaller than the square is centred in it.
        const QPoint at(square.left() + (square.width() - image.width()) / 2,
                        square.top() + (square.height() - image.height()) / 2);
        painter->drawImage(at, image);
    } else {
        painter->fillRect(square, QColor::fromRgb(kFieldColour));
        if (!placeholder.isEmpty()) {
            painter->setPen(QColor(90, 90, 90));
            painter->drawText(square, Qt::AlignCenter, placeholder);
        }
    }
    if (incomplete || underWay) {
        // The red mark: a corner triangle on the picture.
        painter->setPen(Qt::NoPen);
        painter->setBrush(underWay ? QColor(30, 110, 200) : kIncomplete);
        // For example, an edge of 128 gives a 21-pixel triangle, and small edges keep it at 12
        // pixels. It is blue under way and red when incomplete.
        const int s = std::max(12, edge_ / 6);
        const QPoint corner = square.topRight() + QPoint(1, 0);
        painter->drawPolygon(QPolygon({corner, corner - QPoint(s, 0), corner + QPoint(0, s)}));
    }

    const QRect mapArea = ChunkMapArea(option.rect);
    // The source map is used only for written pictures, looked up by display name; otherwise the
    // usual map is drawn.
    if (const QList<int> sources = sources_ && !underWay ? sources_->MapOf(index.data().toString()) : QList<int>();
        !sources.isEmpty())
        PaintSourceMap(painter, mapArea, sources);
    else
        PaintChunkMap(painter, mapArea, ChunkStatesOf(map, underWay));

    const QFontMetrics metrics(option.font);
    const int line = metrics.height();
    // The text starts 3 pixels below the chunk map; each drawLine moves y down one line.
    int y = mapArea.bottom() + 3;
    const QColor text = selected ? palette.highlightedText().color() : palette.text().color();
    // The text runs the tile's whole width. Names keep both ends (the
    // identifier is at the end), descriptions their beginning.
    const auto drawLine = [&](const QString& value, const QColor& colour, bool bold, Qt::TextElideMode elide) {
        QFont font = option.font;
        font.setBold(bold);
        painter->setFont(font);
        painter->setPen(colour);
        const QRect area(tile.left() + 3, y, tile.width() - 6, line);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, Elided(value, font, elide, area.width()));
        y += line;
    };
    drawLine(index.data(Qt::DisplayRole).toString(), incomplete ? kIncomplete : text, false, Qt::ElideMiddle);
    drawLine(index.data(GalleryModel::DescriptionRole).toString(), text, false, Qt::ElideRight);
    // The day and time; the year and the full text are in the tooltip.
    QString time;
    // The time is shown in UTC.
    if (!index.data(GalleryModel::TimeRole).isNull())
        time = QDateTime::fromMSecsSinceEpoch(index.data(GalleryModel::TimeRole).toLongLong(), QTimeZone::utc())
                   .toString(QStringLiteral("d MMM HH:mm:ss"));
    // While under way the line shows chunk counts: received, total and missing, all from the same
    // map.
    if (underWay) {
        const QList<ChunkState> states = ChunkStatesOf(map, true);
        // Short enough for the narrowest tile.
        time = QString::fromStdString(Module1::ChunksOfShortText(
            static_cast<std::size_t>(CountOf(states, ChunkState::Received)), static_cast<std::size_t>(map.size()),
            static_cast<std::size_t>(CountOf(states, ChunkState::Missing))));
    }
    // Grey when not selected, and the selection's text colour when selected.
    drawLine(time, selected ? text : QColor(110, 110, 110), false, Qt::ElideRight);
    painter->restore();
}
