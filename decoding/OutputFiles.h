// Output files and failure records, shared by the frame decoder, the
// thumbnail assembler and the description index.
#pragma once

#include "Module1.h"

namespace Module1 {

// Notes something the pass could not do. Only the first kMaxFailuresKept are
// kept in full, so a recording that fails on every frame (a full disk, say)
// can't make the list grow without end.
void RecordFailure(DecoderState& state, std::string path, std::string reason);

// Writes `data` followed by `zeroPadding` zero bytes to `name` in the output
// folder, replacing any file of that name. On failure records it and
// returns false; the file is closed on every path.
bool WriteOutputFile(DecoderState& state, std::string_view name,
                     std::span<const std::uint8_t> data, std::size_t zeroPadding = 0);

}  // namespace Module1
