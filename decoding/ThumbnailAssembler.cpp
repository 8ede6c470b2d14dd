// Thumbnails travel as chunks of 200 bytes numbered downwards: the highest
// number holds the start of the JPEG file, chunk 1 its end. Chunks wait in
// the store until chunk 1 arrives; then the file is slot[mark], ...,
// slot[1], where the mark is the highest chunk number seen since the last
// thumbnail was written. Missing chunks are not detected: their slot gives
// what it last held (or zeros), exactly as a receiver without retries would.

#include <algorithm>

#include "FieldReads.h"
#include "OutputFiles.h"

namespace Module1 {

using namespace fields;

void AddThumbnailChunk(DecoderState& state, Payload payload) {
    const std::int32_t number = LittleEndian16(payload, kChunkNumberByte);
    const Payload data = From(payload, kChunkDataByte);

    if (number >= 2) {
        // An inner chunk. Numbers above the last slot have nowhere to go and
        // are ignored entirely, so they can't stretch the next thumbnail.
        if (number > kChunkSlots) return;
        if (state.highestChunk < number) state.highestChunk = number;
        state.chunks.Store(number, data);
        return;
    }
    // Chunk 0 or a negative number has no slot: the frame is dropped.
    if (number < 1) return;

    state.chunks.Store(1, data);
    std::string name = "thumb_";
    const Payload identifier = From(payload, kIdentifierByte);
    AppendHex(name, identifier.first(std::min(kIdentifierBytes, identifier.size())));
    name += ".jpg";
    state.thumbnails.push_back(name);
    // If the file can't be written the mark stays, as the chunks do.
    if (WriteOutputFile(state, name, state.chunks.Run(state.highestChunk))) state.highestChunk = 1;
}

std::vector<int> MissingChunks(const DecoderState&, std::size_t) {
    return {};  // not tracked yet
}

}  // namespace Module1
