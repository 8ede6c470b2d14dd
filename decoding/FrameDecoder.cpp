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

// Whether a live link's description is listed (see LiveStream): not when
// the thumbnail entry it pairs with has one already, nor when it pairs
// with a copy whose entry is not the next to get one (the link that listed
// it lists its own). One that comes ahead of its thumbnail, or pairs with
// a thumbnail of the link's own, is listed as within a recording.
bool ListedFromLink(const DecoderState& state, LiveStream& stream) {
    const std::uint64_t k = stream.descriptions++;
    if (k >= stream.thumbnails) return true;  // ahead of its thumbnail
    const LiveStream::Closed closed = stream.closed.front();
    stream.closed.pop_front();
    const std::size_t next = state.descriptions.size();
    return closed.entry == next || (closed.entry > next && !closed.copy);
}

// Description frame: its text (see DescriptionText) joins the list.
void DecodeDescription(DecoderState& state, Payload payload) {
    if (state.stream && !ListedFromLink(state, *state.stream)) return;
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
