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
#include <optional>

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
void NoteUnderWay(ThumbnailAssembly& a, Payload payload) {
    const Payload id = IdentifierBytes(payload);
    std::copy(id.begin(), id.end(), a.underWayIdentifier.begin());
    a.underWayIdentifierLength = static_cast<std::uint8_t>(id.size());
}

// The chunk numbers from 2 up to `mark` that `held` lacks, lowest first.
std::vector<int> Lacking(int mark, const ChunkMaps::Chunks& held) {
    std::vector<int> missing;
    for (int n = 2; n <= mark; ++n)
        if (!held[static_cast<std::size_t>(n)]) missing.push_back(n);
    return missing;
}

}  // namespace

void AddThumbnailChunk(DecoderState& state, Payload payload) {
    ThumbnailAssembly& a = state.stream ? state.stream->assembly : state;
    const std::int32_t number = ChunkNumber(payload);
    const Payload data = From(payload, kChunkDataByte);

    if (number >= 2) {
        // An inner chunk. Numbers above the last slot have nowhere to go and
        // are ignored entirely, so they can't stretch the next thumbnail.
        if (number > kChunkSlots) return;
        if (a.highestChunk < number) a.highestChunk = number;
        a.chunks.Store(number, data);
        a.chunksReceived.set(static_cast<std::size_t>(number));
        NoteUnderWay(a, payload);
        if (state.listener)
            state.listener->ChunkStored(IdentifierOf(payload), number, a.highestChunk, a.chunks.Slot(number));
        return;
    }
    // Chunk 0 or a negative number has no slot: the frame is dropped.
    if (number < 1) return;

    a.chunks.Store(1, data);
    NoteUnderWay(a, payload);
    if (state.listener) state.listener->ChunkStored(IdentifierOf(payload), 1, a.highestChunk, a.chunks.Slot(1));
    const Payload identifier = IdentifierBytes(payload);
    std::string name = ThumbnailFileName(identifier);
    // A thumbnail another live link listed a moment ago is the same
    // picture: this copy goes into its file and its entry, not a new one.
    std::optional<std::size_t> copyOf;
    if (state.stream)
        copyOf = state.streamCopies.Match(StreamCopies::Kind::Thumbnail, ChunkMaps::Key(identifier),
                                          state.stream->number);
    std::size_t index;
    if (copyOf) {
        index = *copyOf;
    } else {
        state.thumbnails.push_back(name);
        state.thumbnailTimes.push_back(state.receptionTime);
        index = state.thumbnails.size() - 1;
    }
    // The file: this copy, merged with what an earlier copy's file holds.
    // If it can't be written the mark stays, as the chunks do, and so does
    // what was received: the next thumbnail is written with them.
    const ThumbnailFile file = WriteThumbnail(state, a, identifier, name, index);
    // What the file lacks: the numbers from 2 up to its mark it doesn't
    // hold (chunk 1, the closing one, it always holds).
    if (copyOf) {
        if (file.written) state.missingChunks.Replace(index, file.mark, file.held);
    } else if (file.held.count() != static_cast<std::size_t>(file.mark)) {
        state.missingChunks.Note(index, file.mark, file.held);
    }
    if (state.stream) {
        LiveStream& stream = *state.stream;
        // Kept until its description comes (unless that came first).
        if (stream.thumbnails >= stream.descriptions) stream.closed.push_back({index, copyOf.has_value()});
        ++stream.thumbnails;
        if (!copyOf)
            state.streamCopies.Listed(StreamCopies::Kind::Thumbnail, ChunkMaps::Key(identifier), stream.number,
                                      index);
    }
    // The next thumbnail starts (the store keeps its bytes) before anyone
    // hears of this one, so that a listener asking what is under way hears
    // it ended.
    a.closingStored = !file.written;
    if (file.written) {
        a.highestChunk = 1;
        a.chunksReceived.reset();
    }
    if (state.listener) {
        const std::vector<int> missing = Lacking(file.mark, file.held);
        if (copyOf)
            state.listener->ThumbnailCopied(index, name, missing, file.written);
        else
            state.listener->ThumbnailWritten(index, name, missing, state.receptionTime, file.written);
    }
}

UnderWayThumbnail UnderWay(const ThumbnailAssembly& a) {
    UnderWayThumbnail u;
    // Inner chunks are noted as received until a thumbnail is written; a
    // closing chunk is written at once or stays.
    u.active = a.chunksReceived.any() || a.closingStored;
    if (!u.active) return u;
    const auto identifier = std::span(a.underWayIdentifier).first(a.underWayIdentifierLength);
    AppendHex(u.identifier, identifier);
    u.name = ThumbnailFileName(identifier);
    u.mark = a.highestChunk;
    u.received = a.chunksReceived;
    u.received.set(1, a.closingStored);
    // From the mark down to the first chunk not received: the start of the
    // JPEG file, one run of the store.
    int n = u.mark;
    while (n >= 1 && u.received[static_cast<std::size_t>(n)]) --n;
    u.prefix = a.chunks.Run(u.mark).first(static_cast<std::size_t>(u.mark - n) * kChunkSize);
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

void MissingChunkLists::Replace(std::size_t index, int mark, const std::bitset<kChunkSlots + 1>& received) {
    MissingChunkLists now;
    const auto it = std::lower_bound(thumbnails_.begin(), thumbnails_.end(), index);
    const bool listed = it != thumbnails_.end() && *it == index;
    const std::size_t k = static_cast<std::size_t>(it - thumbnails_.begin());
    // Everything before it, as it was.
    now.thumbnails_.assign(thumbnails_.begin(), it);
    now.ends_.assign(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(k));
    const std::size_t before = k == 0 ? 0 : ends_[k - 1];
    now.runs_.assign(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(before));
    now.Note(index, mark, received);
    // Everything after it, its runs moved by what this one's changed by.
    const std::size_t after = listed ? ends_[k] : before;
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(now.runs_.size()) - static_cast<std::ptrdiff_t>(after);
    for (std::size_t j = listed ? k + 1 : k; j < thumbnails_.size(); ++j) {
        now.thumbnails_.push_back(thumbnails_[j]);
        now.ends_.push_back(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(ends_[j]) + shift));
    }
    now.runs_.insert(now.runs_.end(), runs_.begin() + static_cast<std::ptrdiff_t>(after), runs_.end());
    *this = std::move(now);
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
