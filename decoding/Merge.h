// Merging several recordings of the same transmission.
//
// Stations rarely receive every frame of a pass, and each one loses other
// frames. Every thumbnail chunk frame names its thumbnail (the identifier)
// and its place in it (the chunk number), so recordings made by several
// stations, or several passes of the same pictures in one recording, can be
// combined picture by picture. The merge has rules of its own, beside the
// decode pass (which stays as it is):
//
// - Frames are split, un-escaped and read by the decode pass's own reader
//   (KissReader.h, FieldReads.h); command byte 0x09 frames are skipped.
// - Thumbnails: per identifier and per chunk number 1..200, the chunk's
//   first 200 bytes (short data padded with zeros) from every recording
//   that carries it. Chunk numbers outside 1..200 are ignored. The highest
//   number any recording carries is the thumbnail's start; the file is the
//   chunks from that number down to 1, 200 bytes each, which for a complete
//   thumbnail is byte for byte what the decode pass writes. A missing chunk
//   is written as 200 zero bytes (the decode pass would write a stale slot
//   there) and reported.
// - Start missing: the start chunk of a JPEG file begins with its
//   start-of-image marker FF D8. When the highest chunk anybody received
//   does not, the real start lies above it and nobody received it; nothing
//   is written for that thumbnail (see kStartMarker below for why).
// - One identifier is one picture. A recording that carries a chunk more
//   than once (several passes of the same picture) votes once, with its
//   first copy; later copies fill in what earlier passes lost. Recordings
//   that disagree on a chunk's bytes: the bytes most recordings carry win,
//   a tie keeps the bytes of the first recording (in the merge's order), and
//   the conflict is reported; a later copy in one recording that differs
//   from its first is reported the same way.
// - Icons: one file per distinct content (the bytes the decode pass would
//   write for the frame), numbered icon_1.bmp, icon_2.bmp, ... in order of
//   first arrival: the first recording's icons in its order, then the ones
//   only later recordings carry.
// - Descriptions: within one recording the decode pass pairs them with
//   thumbnails by position (description i with the i-th thumbnail closed by
//   a chunk numbered 1). That pairing gives each thumbnail name its
//   description in that recording (its first pairing, when a recording
//   pairs the name more than once). The merged index takes the text most
//   recordings give (a tie: the first recording's) and reports
//   disagreements. Its lines follow the thumbnails' order; a thumbnail no
//   recording paired with a description, or whose start is missing, has no
//   line. A description paired with no thumbnail in its own recording has
//   no name and is left out.
//
// Memory: the first pass keeps, per chunk copy, where it lies (recording
// and file offset) and a 64-bit hash of its 200 bytes, about 24 bytes per
// chunk frame, and the same for icons and descriptions; picture bytes are
// never held. The second pass reads back just the chunks each file needs,
// a batch of thumbnails (at most 8 MB of chunks) at a time.
// Identity of bytes is by that hash: two different 200-byte chunks with the
// same 64-bit hash would count as agreeing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Module1.h"
#include "OutputSink.h"

namespace Module1::merge {

// No recording gave this chunk.
inline constexpr std::uint16_t kNoSource = 0xFFFF;
// At most this many recordings take part in one merge.
inline constexpr std::size_t kMaxRecordings = 0xFFFE;

struct MergedThumbnail {
    std::uint32_t identifier = 0;
    std::string name;             // "thumb_<8 hex digits>.jpg"
    int highest = 0;              // highest chunk number any recording carried
    bool startMissing = false;    // nothing written: its start was not received
    bool written = false;         // the file was written whole
    // source[n], n = 1..highest: index of the recording whose bytes went into
    // chunk n of the file, kNoSource when none carried it. source[0] unused.
    std::vector<std::uint16_t> source;

    // Chunk numbers 1..highest that no recording carried, lowest first.
    std::vector<int> Missing() const;
    // Chunk numbers (lowest first) whose bytes came from `recording`.
    std::vector<int> ChunksFrom(std::size_t recording) const;
    bool Complete() const { return !startMissing && Missing().empty(); }
};

// Two or more versions of one chunk or one thumbnail's description.
struct MergeConflict {
    enum class Kind { Chunk, Description };
    Kind kind = Kind::Chunk;
    std::size_t thumbnail = 0;  // index into MergeResult::thumbnails
    int chunk = 0;              // for Kind::Chunk
    struct Version {
        std::vector<std::uint16_t> recordings;  // who carried it, in order
        std::string text;                       // for Kind::Description
    };
    // The kept version first, the others in order of their first recording.
    std::vector<Version> versions;
};

struct MergeResult {
    std::vector<std::string> recordings;       // in the merge's order (see MergeRecordings)
    std::vector<MergedThumbnail> thumbnails;   // in order of first appearance
    std::vector<std::string> icons;            // names written, icon_1.bmp, ...
    // Per icon in `icons`: bytes its frame lacked, written as zeros (0: whole).
    std::vector<std::size_t> iconsMissingBytes;
    // Per recording in `recordings`: what it held (RecordingFacts::read false
    // for one that could not be opened, or when the merge was stopped first).
    std::vector<RecordingFacts> recordingFacts;
    // Files written whole: icons, thumbnails and the description index.
    std::size_t filesWritten = 0;
    // The merged index's lines: thumbnail index and description.
    std::vector<std::pair<std::size_t, std::string>> descriptions;
    std::vector<MergeConflict> conflicts;
    std::vector<DecodeFailure> failures;       // the first kMaxFailuresKept
    std::size_t failureCount = 0;
    // Bytes held by the first pass's lists at their largest: what a merge
    // costs beyond a fixed amount.
    std::uint64_t indexBytes = 0;
};

struct MergeOptions {
    // Set from another thread to stop: the merge ends after the step under
    // way and writes nothing more.
    const std::atomic<bool>* stopRequest = nullptr;
    // Progress: the first pass calls it with (0, bytes read so far, total
    // bytes), the second with (1, thumbnails done, thumbnails).
    std::function<void(int stage, std::uint64_t done, std::uint64_t total)> progress;
    // Where recordings are read from, both passes; null reads files with the
    // C library. A stoppable input (the session's) makes every read of the
    // merge end at a stop, a named pipe nobody writes included. Not owned.
    InputSource* input = nullptr;
};

// Merges `recordings` and writes the merged
// thumb_<id>.jpg, icon_<n>.bmp and thumb_description.txt through `sink`.
// A recording that can't be opened or read is recorded as a failure and
// the merge goes on with what the others hold.
//
// The recordings are taken in the open command's order, by name without
// regard to case (SetSelectedFiles' rule, CaseFold.h), whatever order they
// are given in; that order is the order of precedence on a tie and the
// order of icon numbers, and MergeResult::recordings lists it.
MergeResult MergeRecordings(std::vector<std::string> recordings, OutputSink& sink,
                            const MergeOptions& options = {});

}  // namespace Module1::merge
