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

// The sink output goes to: the state's own, or its output folder. The first
// output of a run into a folder first clears away the temporary files that
// a killed program left there.
class Output {
public:
    explicit Output(DecoderState& state);
    OutputSink* operator->() { return &sink_; }
    OutputSink& operator*() { return sink_; }

private:
    FolderSink folder_;
    OutputSink& sink_;
};

// Writes `data` followed by `zeroPadding` zero bytes to `name` in the output
// folder, replacing any file of that name. On failure records it and
// returns false; the file is closed on every path.
bool WriteOutputFile(DecoderState& state, std::string_view name,
                     std::span<const std::uint8_t> data, std::size_t zeroPadding = 0);

// Ends the file begun last on `sink`; records a failure. True when it worked.
bool EndFile(DecoderState& state, OutputSink& sink, std::string_view name);

// --- Copies of a thumbnail (ChunkMaps.cpp) ---

// The file of the thumbnail whose closing chunk just came: its chunk count
// and the chunks it holds as received bytes, and whether it is on disk.
struct ThumbnailFile {
    bool written = false;
    int mark = 1;
    ChunkMaps::Chunks held;
};

// Writes the thumbnail `name` (entry `index` of the thumbnail list) whose
// closing chunk just came into `assembly`. The first copy of its identifier
// in the output is the chunk store's run from the mark down, as the decode
// pass writes it. A later copy is merged with what the written file holds: chunks it
// lacks come from the file, chunks the file lacks from the copy, and where
// both hold a chunk with other bytes the copies vote (Votes.h) and the
// conflict is recorded. The file is rewritten only when it gains. On a
// failed write the result is this copy's own, not written.
ThumbnailFile WriteThumbnail(DecoderState& state, const ThumbnailAssembly& assembly,
                             std::span<const std::uint8_t> identifier, const std::string& name, std::size_t index);

// Brings the chunk-map file up to date, as WriteDescriptionIndex does the
// index (which calls it). False (recorded) when it can't be written.
bool WriteChunkMaps(DecoderState& state, IndexWrite when);

}  // namespace Module1
