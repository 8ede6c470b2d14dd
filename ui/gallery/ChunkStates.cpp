#include "ChunkStates.h"

QList<ChunkState> ChunkStatesOf(const QList<bool>& received, bool underWay) {
    const qsizetype count = received.size();
    // Cells after the newest chunk (the last received cell) are still to
    // come while the thumbnail is under way; with nothing received yet,
    // every cell is.
    qsizetype newest = -1;
    if (underWay)
        for (qsizetype i = count - 1; i >= 0; --i)
            if (received[i]) {
                newest = i;
                break;
            }
    QList<ChunkState> states;
    states.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (received[i]) states << ChunkState::Received;
        else if (underWay && i > newest) states << ChunkState::NotYet;
        else states << ChunkState::Missing;
    }
    return states;
}

std::vector<int> ChunksIn(const QList<ChunkState>& states, ChunkState state) {
    std::vector<int> numbers;
    const int count = static_cast<int>(states.size());
    for (int i = count - 1; i >= 0; --i)
        if (states[i] == state) numbers.push_back(count - i);
    return numbers;
}

int CountOf(const QList<ChunkState>& states, ChunkState state) {
    return static_cast<int>(states.count(state));
}

QString NotYetText(const std::vector<int>& chunks) {
    if (chunks.empty()) return QString();
    // They are always a run down to chunk 1; said as a range, highest first
    // as they will come.
    const int highest = chunks.back();
    const int lowest = chunks.front();
    if (highest == lowest) return QStringLiteral("chunk %1 not yet received").arg(highest);
    if (highest == lowest + 1) return QStringLiteral("chunks %1 and %2 not yet received").arg(highest).arg(lowest);
    return QStringLiteral("chunks %1 to %2 not yet received").arg(highest).arg(lowest);
}

QColor ChunkColour(ChunkState state) {
    switch (state) {
    case ChunkState::Received:
        return QColor(60, 160, 60);
    case ChunkState::Missing:
        return QColor(200, 30, 30);
    case ChunkState::NotYet:
        break;
    }
    return QColor(170, 170, 170);
}
