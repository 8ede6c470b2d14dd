// Thumbnails travel as chunks of 200 bytes numbered downwards: the highest
// number holds the start of the JPEG file, chunk 1 its end. Chunks wait in
// the store until chunk 1 arrives; then the file is slot[mark], ...,
// slot[1], where the mark is the highest chunk number seen since the last
// thumbnail was written. A missing chunk's slot gives what it last held (or
// zeros), exactly as a receiver without retries would; which chunks were
// missing is noted beside the thumbnail (MissingChunks), so that a user can
// see which pictures arrived incomplete. A later copy of a thumbnail already
// written is merged with its file (ChunkMaps.cpp): the file only gets
// better, and what it lacks then is what is noted.

#include <algorithm>

#include "FieldReads.h"
#include "OutputFiles.h"

namespace Module1 {

using namespace fields;

namespace {

// The frame's identifier as its name shows it: up to 4 bytes of hex.
std::string IdentifierOf(Payload payload) {
    std::string id;
    AppendHex(id, IdentifierBytes(payload));
    return id;
}

// A chunk of the thumbnail under way was stored: its identifier names it.
void NoteUnderWay(DecoderState& state, Payload payload) {
    const Payload id = IdentifierBytes(payload);
    std::copy(id.begin(), id.end(), state.underWayIdentifier.begin());
    state.underWayIdentifierLength = static_cast<std::uint8_t>(id.size());
}

}  // namespace

void AddThumbnailChunk(DecoderState& state, Payload payload) {
    const std::int32_t number = ChunkNumber(payload);
    const Payload data = From(payload, kChunkDataByte);

    if (number >= 2) {
        // An inner chunk. Numbers above the last slot have nowhere to go and
        // are ignored entirely, so they can't stretch the next thumbnail.
        if (number > kChunkSlots) return;
        if (state.highestChunk < number) state.highestChunk = number;
        state.chunks.Store(number, data);
        state.chunksReceived.set(static_cast<std::size_t>(number));
        NoteUnderWay(state, payload);
        if (state.listener)
            state.listener->ChunkStored(IdentifierOf(payload), number, state.highestChunk, state.chunks.Slot(number));
        return;
    }
    // Chunk 0 or a negative number has no slot: the frame is dropped.
    if (number < 1) return;

    state.chunks.Store(1, data);
    NoteUnderWay(state, payload);
    if (state.listener) state.listener->ChunkStored(IdentifierOf(payload), 1, state.highestChunk, state.chunks.Slot(1));
    std::string name = ThumbnailFileName(IdentifierBytes(payload));
    state.thumbnails.push_back(name);
    state.thumbnailTimes.push_back(state.receptionTime);
    const std::size_t index = state.thumbnails.size() - 1;
    // The file: this copy, merged with what an earlier copy's file holds.
    // If it can't be written the mark stays, as the chunks do, and so does
    // what was received: the next thumbnail is written with them.
    const ThumbnailFile file = WriteThumbnail(state, IdentifierBytes(payload), name, index);
    // What the file lacks: the numbers from 2 up to its mark it doesn't
    // hold (chunk 1, the closing one, it always holds).
    if (file.held.count() != static_cast<std::size_t>(file.mark))
        state.missingChunks.Note(index, file.mark, file.held);
    // The next thumbnail starts (the store keeps its bytes) before anyone
    // hears of this one, so that a listener asking what is under way hears
    // it ended.
    state.closingStored = !file.written;
    if (file.written) {
        state.highestChunk = 1;
        state.chunksReceived.reset();
    }
    if (state.listener) {
        std::vector<int> missing;
        for (int n = 2; n <= file.mark; ++n)
            if (!file.held[static_cast<std::size_t>(n)]) missing.push_back(n);
        state.listener->ThumbnailWritten(index, name, missing, state.receptionTime, file.written);
    }
}

UnderWayThumbnail UnderWay(const DecoderState& state) {
    UnderWayThumbnail u;
    // Inner chunks are noted as received until a thumbnail is written; a
    // closing chunk is written at once or stays.
    u.active = state.chunksReceived.any() || state.closingStored;
    if (!u.active) return u;
    const auto identifier = std::span(state.underWayIdentifier).first(state.underWayIdentifierLength);
    AppendHex(u.identifier, identifier);
    u.name = ThumbnailFileName(identifier);
    u.mark = state.highestChunk;
    u.received = state.chunksReceived;
    u.received.set(1, state.closingStored);
    // From the mark down to the first chunk not received: the start of the
    // JPEG file, one run of the store.
    int n = u.mark;
    while (n >= 1 && u.received[static_cast<std::size_t>(n)]) --n;
    u.prefix = state.chunks.Run(u.mark).first(static_cast<std::size_t>(u.mark - n) * kChunkSize);
    return u;
}

// --- What each thumbnail lacked ---------------------------------------------

void MissingChunkLists::Note(std::size_t index, int mark, const std::bitset<kChunkSlots + 1>& received) {
    const std::size_t before = runs_.size();
    const int last = std::min(mark, kChunkSlots);
    for (int n = 2; n <= last; ++n) {
        if (received[static_cast<std::size_t>(n)]) continue;
        const int low = n;
        while (n < last && !received[static_cast<std::size_t>(n + 1)]) ++n;
        runs_.push_back(static_cast<std::uint8_t>(low));
        runs_.push_back(static_cast<std::uint8_t>(n));
    }
    if (runs_.size() == before) return;
    thumbnails_.push_back(index);
    ends_.push_back(runs_.size());
}

std::vector<int> MissingChunkLists::Of(std::size_t index) const {
    const auto it = std::lower_bound(thumbnails_.begin(), thumbnails_.end(), index);
    if (it == thumbnails_.end() || *it != index) return {};
    const std::size_t k = static_cast<std::size_t>(it - thumbnails_.begin());
    const std::size_t first = k == 0 ? 0 : ends_[k - 1];
    std::size_t count = 0;
    for (std::size_t r = first; r < ends_[k]; r += 2) count += static_cast<std::size_t>(runs_[r + 1] - runs_[r] + 1);
    std::vector<int> numbers;
    numbers.reserve(count);
    for (std::size_t r = first; r < ends_[k]; r += 2)
        for (int n = runs_[r]; n <= runs_[r + 1]; ++n) numbers.push_back(n);
    return numbers;
}

void MissingChunkLists::clear() {
    thumbnails_.clear();
    ends_.clear();
    runs_.clear();
}

std::vector<int> MissingChunks(const DecoderState& state, std::size_t index) {
    return state.missingChunks.Of(index);
}

}  // namespace Module1
