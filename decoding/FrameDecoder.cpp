#include <algorithm>
#include <cstring>
#include <limits>

#include "FieldReads.h"
#include "OutputFiles.h"

namespace Module1 {

using namespace fields;

namespace {

// Icon frame: a BMP file, numbered in arrival order (see IconFileBytes).
void DecodeIcon(DecoderState& state, Payload payload) {
    // The counter is 16 bits wide: once it stands at 32767 no further icon
    // can be numbered, and the frame is dropped before anything is listed.
    if (state.iconCounter == std::numeric_limits<std::int16_t>::max()) return;
    ++state.iconCounter;
    std::string name = IconFileName(state.iconCounter);
    state.icons.push_back(name);
    state.iconTimes.push_back(state.receptionTime);

    const IconBytes file = IconFileBytes(payload);
    const bool written = WriteOutputFile(state, name, file.present, file.zeros);
    if (state.listener)
        state.listener->IconWritten(state.icons.size() - 1, name, state.receptionTime, written, file.zeros);
}

// Description frame: its text (see DescriptionText) joins the list.
void DecodeDescription(DecoderState& state, Payload payload) {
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
