/*
 * Turns a per-chunk source map (a recording index per chunk, -1 for none) into colours, a legend
 * and a painted strip. Count tallies a map once for both legend forms, keyed by recording index,
 * so recordings are listed in index order. PaintSourceMap asks Colour for each cell's colour and
 * leaves the layout to TileDelegate's cell painter.
 */
#include "ChunkSources.h"

#include "TileDelegate.h"
#include "Wording.h"

#include <QPainter>
#include <QRect>

#include <algorithm>
#include <map>
#include <vector>

// Negative indices take the missing red, indices 0 to 7 the fixed table, and higher ones the
// spread computed below.
QColor ChunkSources::Colour(int recording) {
    // Easy to tell apart, and apart from the map's red and green.
    static const QColor kColours[] = {
        QColor(31, 119, 180),  QColor(255, 150, 30),  QColor(148, 103, 189), QColor(23, 190, 207),
        QColor(140, 86, 75),   QColor(227, 119, 194), QColor(188, 189, 34),  QColor(110, 110, 110),
    };
    constexpr int kCount = static_cast<int>(std::size(kColours));
    if (recording < 0) return MissingColour();
    if (recording < kCount) return kColours[recording];
    // More recordings than that: hues around the wheel, red left out.
    const int hue = 30 + (recording * 67) % 290;
    // Hues stay within 30 to 319, and saturation and value cycle with the index: recording 8 gives
    // hue 30 + 536 % 290 = 276, saturation 220 and value 210.
    return QColor::fromHsv(hue, 150 + (recording % 3) * 35, 210 - (recording % 2) * 60);
}

QColor ChunkSources::MissingColour() { return QColor(200, 30, 30); }

namespace {

// Chunk counts per recording (-1: missing) and the missing chunk numbers,
// lowest first.
struct Tally {
    std::map<int, int> counts;
    QList<int> missing;
};

Tally Count(const QList<int>& map) {
    Tally tally;
    const int chunks = static_cast<int>(map.size());
    for (int i = 0; i < chunks; ++i) {
        ++tally.counts[map[i]];
        // Map index i is chunk chunks - i, since the highest number comes first, and prepending
        // keeps the missing numbers lowest first: with five chunks and -1 at indices 1 and 3,
        // chunk 4 goes in, then chunk 2 before it, giving 2, 4.
        if (map[i] < 0) tally.missing.prepend(chunks - i);
    }
    return tally;
}

// "3, 7": the engine's wording of chunk numbers.
QString Numbers(const QList<int>& numbers) {
    const std::vector<int> list(numbers.begin(), numbers.end());
    return QString::fromStdString(Module1::MissingChunksText(list));
}

}  // namespace

QString ChunkSources::LegendText(const QList<int>& map) const {
    const Tally tally = Count(map);
    QStringList parts;
    for (const auto& [recording, count] : tally.counts) {
        // The -1 key sorts first in the map and is told by the missing part instead.
        if (recording < 0) continue;
        // A recording index past the end of the names list is shown as "?".
        const QString name = recording < recordings.size() ? recordings[recording] : QStringLiteral("?");
        parts << name + QLatin1Char(' ') + QString::fromStdString(Module1::ChunkCountText(static_cast<std::size_t>(count)));
    }
    if (!tally.missing.isEmpty())
        parts << QStringLiteral("missing: %1 %2")
                     .arg(tally.missing.size() == 1 ? QStringLiteral("chunk") : QStringLiteral("chunks"),
                          Numbers(tally.missing));
    return parts.join(QStringLiteral("; "));
}

QString ChunkSources::LegendHtml(const QList<int>& map) const {
    const Tally tally = Count(map);
    QStringList rows;
    const auto square = [](const QColor& colour) {
        return QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;").arg(colour.name());
    };
    for (const auto& [recording, count] : tally.counts) {
        if (recording < 0) continue;
        const QString name = recording < recordings.size() ? recordings[recording] : QStringLiteral("?");
        rows << square(Colour(recording)) + name.toHtmlEscaped() + QStringLiteral(": %1").arg(count);
    }
    if (!tally.missing.isEmpty()) rows << square(MissingColour()) + QStringLiteral("missing: ") + Numbers(tally.missing);
    return rows.join(QStringLiteral("<br>"));
}

void PaintSourceMap(QPainter* painter, const QRect& area, const QList<int>& map) {
    TileDelegate::PaintCells(painter, area, static_cast<int>(map.size()),
                             [&](int i) { return ChunkSources::Colour(map[i]); });
}
