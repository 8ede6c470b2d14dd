// The output part: the names of output files, the description index's line,
// the failure log, and writing a file. The decode pass (frame decoder,
// thumbnail assembler, description index) and the merge both use them.
#pragma once

#include "Module1.h"

namespace Module1 {

// "icon_<number>.bmp".
std::string IconFileName(int number);
// "thumb_<identifier>.jpg", the identifier as the hex text of its bytes.
std::string ThumbnailFileName(std::span<const std::uint8_t> identifier);

// One line of the description index: "<thumbnail name> | <description>"
// CR LF. `out` takes the pieces with Add(std::string_view).
template <class Out>
void AddIndexLine(Out& out, std::string_view thumbnail, std::string_view description) {
    out.Add(thumbnail);
    out.Add(" | ");
    out.Add(description);
    out.Add("\r\n");
}

// Counts a failure and keeps it in full while fewer than kMaxFailuresKept
// are kept, so a run that fails on every frame can't grow the list for ever.
void KeepFailure(std::vector<DecodeFailure>& kept, std::size_t& count, DecodeFailure failure);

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
