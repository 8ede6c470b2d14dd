// Where each chunk of a thumbnail stands, for its chunk map and the words
// beside it.
//
// A thumbnail's chunks are sent from its highest number (the start of the
// JPEG file) down to chunk 1 (its end), which closes it. While one is under
// way, the lowest number received so far is the newest chunk: a number above
// it that never came is a gap the normal order will not fill again (missing),
// while every number below it is still to come (not yet received). Once the
// thumbnail is written, everything it lacked is missing.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

enum class ChunkState : std::uint8_t { Received, Missing, NotYet };

// The state of every chunk of a map (received per chunk, the file's first
// chunk, the highest number, first). `underWay`: the thumbnail is still
// being received.
QList<ChunkState> ChunkStatesOf(const QList<bool>& received, bool underWay);

// The chunk numbers in `state`, lowest first (the last cell is chunk 1).
std::vector<int> ChunksIn(const QList<ChunkState>& states, ChunkState state);
int CountOf(const QList<ChunkState>& states, ChunkState state);

// "chunk 1 not yet received", "chunks 2 and 1 ...", "chunks 4 to 1 ..."; empty for
// none. `chunks` lowest first, as ChunksIn gives them.
QString NotYetText(const std::vector<int>& chunks);

// Received green, missing red, not yet received a neutral grey.
QColor ChunkColour(ChunkState state);
