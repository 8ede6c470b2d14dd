#include <algorithm>
#include <cstring>
#include <limits>

#include "FieldReads.h"
#include "OutputFiles.h"
#include "Votes.h"

namespace Module1 {

using namespace fields;

namespace {

// An icon told by its content: the hash of the bytes its file holds, as the
// merge tells icons apart.
std::uint64_t IconContentHash(Payload payload) {
    std::vector<std::uint8_t> bytes;
    IconFile(payload, bytes);
    return ChunkHash(bytes);
}

// Icon frame: a BMP file, numbered in arrival order (see IconFileBytes).
void DecodeIcon(DecoderState& state, Payload payload) {
    // An icon another live link listed a moment ago is the same picture,
    // told by its content (the bytes its file would hold).
    std::uint64_t content = 0;
    if (state.stream) {
        content = IconContentHash(payload);
        if (const auto copyOf = state.streamCopies.Match(StreamCopies::Kind::Icon, content, state.stream->number)) {
            if (state.listener) state.listener->IconCopied(*copyOf);
            return;
        }
    }
    // The counter is 16 bits wide: once it stands at 32767 no further icon
    // can be numbered, and the frame is dropped before anything is listed.
    if (state.iconCounter == std::numeric_limits<std::int16_t>::max()) return;
    ++state.iconCounter;
    std::string name = IconFileName(state.iconCounter);
    state.icons.push_back(name);
    state.iconTimes.push_back(state.receptionTime);
    if (state.stream)
        state.streamCopies.Listed(StreamCopies::Kind::Icon, content, state.stream->number, state.icons.size() - 1);

    const IconBytes file = IconFileBytes(payload);
    const bool written = WriteOutputFile(state, name, file.present, file.zeros);
    if (state.listener)
        state.listener->IconWritten(state.icons.size() - 1, name, state.receptionTime, written, file.zeros);
}

// Whether a live link's description pairs with a thumbnail of its own that
// was a copy of another link's (whose description is listed already).
bool PairsWithCopy(LiveStream& stream) {
    const std::uint64_t k = stream.descriptions++;
    if (k >= stream.thumbnails) return false;  // ahead of its thumbnail
    const bool copy = stream.copies.front();
    stream.copies.pop_front();
    return copy;
}

// Description frame: its text (see DescriptionText) joins the list.
void DecodeDescription(DecoderState& state, Payload payload) {
    if (state.stream && PairsWithCopy(*state.stream)) return;
    const std::string_view text = DescriptionText(payload);
    state.descriptions.push_back(text);
    if (state.listener) state.listener->DescriptionAdded(state.descriptions.size() - 1, text);
}

}  // namespace

void DecodeFrame(DecoderState& state, Payload payload) {
    switch (KindOf(payload)) {
        case FrameKind::Icon:
            DecodeIcon(state, payload);
            break;
        case FrameKind::ThumbnailChunk:
            AddThumbnailChunk(state, payload);
            break;
        case FrameKind::Description:
            DecodeDescription(state, payload);
            break;
        default:
            break;  // other frame types carry nothing for us
    }
}

}  // namespace Module1
