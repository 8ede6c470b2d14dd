#include <algorithm>
#include <cstring>
#include <limits>

#include "FieldReads.h"
#include "OutputFiles.h"

namespace Module1 {

using namespace fields;

namespace {

// Icon frame: bytes 6-7 give the length N of the BMP file that follows from
// byte 8. The file gets exactly N bytes; what the payload lacks is written
// as zero bytes, and a zero or negative N gives an empty file.
void DecodeIcon(DecoderState& state, Payload payload) {
    const std::int32_t length = BigEndian16(payload, kLengthByte);
    // The counter is 16 bits wide: once it stands at 32767 no further icon
    // can be numbered, and the frame is dropped before anything is listed.
    if (state.iconCounter == std::numeric_limits<std::int16_t>::max()) return;
    ++state.iconCounter;
    std::string name = "icon_" + std::to_string(state.iconCounter) + ".bmp";
    state.icons.push_back(name);
    state.iconTimes.push_back(state.receptionTime);

    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const Payload data = From(payload, kDataByte);
    const std::size_t present = std::min(wanted, data.size());
    const bool written = WriteOutputFile(state, name, data.first(present), wanted - present);
    if (state.listener)
        state.listener->IconWritten(state.icons.size() - 1, name, state.receptionTime, written);
}

// Description frame: bytes 6-7 give the length L (low byte first) of the
// text from byte 8. The text ends after L bytes, at the payload's end or at
// its first zero byte, whichever comes first.
void DecodeDescription(DecoderState& state, Payload payload) {
    const std::int32_t length = LittleEndian16(payload, kLengthByte);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const Payload data = From(payload, kDataByte);
    const std::size_t present = std::min(wanted, data.size());
    const auto* text = reinterpret_cast<const char*>(data.data());
    const void* zero = present > 0 ? std::memchr(text, 0, present) : nullptr;
    const std::size_t size = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : present;
    state.descriptions.push_back(std::string_view(text, size));
    if (state.listener) state.listener->DescriptionAdded(state.descriptions.size() - 1, std::string_view(text, size));
}

}  // namespace

void DecodeFrame(DecoderState& state, Payload payload) {
    switch (Byte(payload, kTypeByte)) {
        case kTypeIcon:
            DecodeIcon(state, payload);
            break;
        case kTypeThumbnailChunk:
            AddThumbnailChunk(state, payload);
            break;
        case kTypeDescription:
            DecodeDescription(state, payload);
            break;
        default:
            break;  // other frame types carry nothing for us
    }
}

}  // namespace Module1
