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
struct RecordingFacts;

// Chunk numbers separated by ", " ("7, 12"); empty for none. Lists of
// missing chunks come lowest first from wherever they are made (the engine's
// events and MissingChunks, the merge), and are said in that order.
std::string MissingChunksText(std::span<const int> missing);

// What a thumbnail lacks: "chunk 7 missing", "chunks 7, 12 missing"; empty
// for none. Lowest first in.
std::string MissingChunksPhrase(std::span<const int> missing);

// What an icon cut short lacks: "2048 bytes missing", "1 byte missing";
// empty for none.
std::string MissingBytesPhrase(std::size_t missingBytes);

// What a summary line says after a picture that lacks something: " (incomplete:
// chunks 7, 12 missing)", " (incomplete: 2048 bytes missing)"; empty for
// one that lacks nothing.
std::string IncompleteNote(std::span<const int> missingChunks, std::size_t missingBytes = 0);

// What a recording held, when that is news; empty when it gave pictures or
// descriptions and looks like a KISS stream. `name` is the recording as
// people read it. In this order:
//   "<name> does not look like a KISS recording: 97% of its bytes lie outside frames"
//   "<name> does not look like a KISS recording: 95% of its 180 frames are of unknown types"
//   "no pictures found in <name>: it holds no KISS frames"
//   "no pictures found in <name>: it is empty"
//   "no pictures found in <name>"
// Bytes count as outside frames when more than half of them are; frames
// as of unknown types when more than half of them are (RecordingFacts).
std::string RecordingVerdict(const RecordingFacts& facts, std::string_view name);

// Chunk numbers as runs, lowest first: "1–5, 7, 9–12" (UTF-8, an en
// dash between the ends of a run of two or more). Any order in.
std::string ChunkRangesText(std::span<const int> numbers);

// A number of chunks: "1 chunk", "12 chunks".
std::string ChunkCountText(std::size_t count);

// How much of a thumbnail has arrived: "3 of 12 chunks".
std::string ChunksOfText(std::size_t received, std::size_t total);

// The same, short enough for a gallery tile: "3 of 12 chunks", or with
// chunks already known to be missing "3 of 12, 2 missing".
std::string ChunksOfShortText(std::size_t received, std::size_t total, std::size_t missing);

// Failures counted but not kept in full: "and 1 more failure", "and 7 more
// failures". Each pass keeps its first kMaxFailuresKept (Module1.h).
std::string MoreFailuresText(std::uint64_t count);

// Verdicts (RecordingVerdict) as a summary's section: "Recordings that gave
// nothing or look wrong (2):" and a line "  <verdict>" each; empty for none.
std::string RecordingVerdictsSection(const std::vector<std::string>& verdicts);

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

// How many such conflicts there were: "1 chunk conflict between copies",
// "3 chunk conflicts between copies".
std::string ConflictCountText(std::uint64_t count);

namespace merge {

struct MergeResult;

// The merge's failures as lines (FailureLine), the ones counted but not
// kept as a last line (MoreFailuresText).
std::vector<std::string> FailureLines(const MergeResult& result);

// RecordingVerdict for every recording read that has one, in the merge's
// order. `names` as for SummaryText.
std::vector<std::string> RecordingVerdicts(const MergeResult& result, const std::vector<std::string>& names = {});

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
