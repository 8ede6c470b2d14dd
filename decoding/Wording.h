// One wording for each fact a user reads: which chunks a thumbnail lacks,
// when a picture was received, a description's bytes as text, and the
// merge's summary. Standard C++ beside the engine; the main window, the
// gallery, the merge window and kss-decode all word these facts through
// here, so a fact reads the same wherever it is shown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Module1 {

struct DecodeFailure;

// Chunk numbers separated by ", " ("7, 12"); empty for none. Lists of
// missing chunks come lowest first from wherever they are made (the engine's
// events and MissingChunks, the merge), and are said in that order.
std::string MissingChunksText(std::span<const int> missing);

// What a thumbnail lacks: "chunk 7 missing", "chunks 7, 12 missing"; empty
// for none. Lowest first in.
std::string MissingChunksPhrase(std::span<const int> missing);

// A reception time as UTC in ISO 8601 with milliseconds,
// "2026-12-13T11:38:49.123Z"; years outside 0000-9999 get a sign and as
// many digits as they need. Empty for kNoTime.
std::string FormatReceptionTime(std::int64_t millisecondsSince1970);

// Description bytes for a UTF-8 terminal or window: Latin-1, control
// characters as spaces, the C1 range as '?'.
std::string PrintableText(std::string_view bytes);

// One failure as a line: "path: reason", the path as people read it
// (ShownName).
std::string FailureLine(const DecodeFailure& failure);

// Copies of a thumbnail that disagreed on a chunk's bytes, as the decode
// pass merged them into one file: "thumb_4B560102.jpg chunk 5: kept the
// bytes of 2 copies; other 1 copy". `votes`: the copies that carried each
// version, the kept one first (ChunkConflict).
std::string ChunkConflictText(std::string_view thumbnail, int chunk, std::span<const std::uint32_t> votes);

namespace merge {

struct MergeResult;

// The merge's failures as lines (FailureLine), the ones counted but not
// kept as a last line "and N more failures".
std::vector<std::string> FailureLines(const MergeResult& result);

// The summary: what was merged into `folder`, the icons, per thumbnail its
// chunk count, how many chunks each recording gave, what is still missing
// and its description; then the thumbnails whose start nobody received,
// the conflicts and `failures` (see FailureLines).
//
// `names` name the recordings in the text (index for index); empty: as
// given in the result.
std::string SummaryText(const MergeResult& result, std::string_view folder, const std::vector<std::string>& failures,
                        const std::vector<std::string>& names = {});

}  // namespace merge
}  // namespace Module1
