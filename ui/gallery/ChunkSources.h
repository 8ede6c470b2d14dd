// Which recording gave each chunk of a picture, for a gallery that shows
// pictures merged from several recordings: tiles and the large view then
// colour the chunk map by source, one colour per recording, and missing
// chunks red. Without it (a decode run) they draw the usual map.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class QPainter;
class QRect;

struct ChunkSources {
    // Per picture name: per chunk, the file's first chunk (the highest
    // number) first, the index of the recording that gave it, or -1 when
    // no recording did.
    QHash<QString, QList<int>> maps;
    QStringList recordings;  // what the legend calls each recording

    QList<int> MapOf(const QString& name) const { return maps.value(name); }

    // One colour per recording, none of them red or green (missing and
    // arrived in the usual map).
    static QColor Colour(int recording);
    static QColor MissingColour();

    // The legend of one picture as rich text: a coloured square and the
    // chunk count per recording that gave any, and the missing chunks.
    QString LegendHtml(const QList<int>& map) const;
    // The same as plain words, for screen readers and tooltips.
    QString LegendText(const QList<int>& map) const;
};

// Draws a source map: one cell per chunk, the file's first chunk on the
// left, in its recording's colour.
void PaintSourceMap(QPainter* painter, const QRect& area, const QList<int>& map);
