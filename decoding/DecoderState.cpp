#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <system_error>

#include "CaseFold.h"
#include "OutputFiles.h"
#include "OutputSink.h"
#include "System.h"

namespace Module1 {

// --- Chunk store ------------------------------------------------------------
// Slot n lives at block (200 - n), so slots highest..1 are consecutive bytes.

std::span<const std::uint8_t, kChunkSize> ChunkStore::Slot(int number) const {
    return std::span<const std::uint8_t, kChunkSize>(
        bytes_.data() + static_cast<std::size_t>(kChunkSlots - number) * kChunkSize, kChunkSize);
}

void ChunkStore::Store(int number, std::span<const std::uint8_t> data) {
    std::uint8_t* slot = bytes_.data() + static_cast<std::size_t>(kChunkSlots - number) * kChunkSize;
    const std::size_t n = std::min<std::size_t>(data.size(), kChunkSize);
    if (n > 0) std::memcpy(slot, data.data(), n);
    std::memset(slot + n, 0, kChunkSize - n);
}

std::span<const std::uint8_t> ChunkStore::Run(int highest) const {
    return std::span<const std::uint8_t>(bytes_).subspan(
        static_cast<std::size_t>(kChunkSlots - highest) * kChunkSize,
        static_cast<std::size_t>(highest) * kChunkSize);
}

std::ostream& operator<<(std::ostream& out, const TextList& list) {
    out << '{';
    for (std::size_t i = 0; i < list.size(); ++i) out << (i ? ", \"" : " \"") << list[i] << '"';
    return out << (list.empty() ? "}" : " }");
}

// --- Selection and folders ------------------------------------------------

std::filesystem::path ProgramDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = ExecutablePath();
    if (exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

void SetSelectedFiles(DecoderState& state, std::vector<std::string> paths) {
    SortWithoutCase(paths);
    state.selectedFiles = std::move(paths);
}

// --- Failures and output files ----------------------------------------------

void KeepFailure(std::vector<DecodeFailure>& kept, std::size_t& count, DecodeFailure failure) {
    ++count;
    if (KeptInFull(kept.size())) kept.push_back(std::move(failure));
}

void RecordFailure(DecoderState& state, std::string path, std::string reason) {
    DecodeFailure failure{std::move(path), std::move(reason)};
    if (state.listener) state.listener->Failed(failure);
    KeepFailure(state.failures, state.failureCount, std::move(failure));
}

std::string IconFileName(int number) { return "icon_" + std::to_string(number) + ".bmp"; }

std::string ThumbnailFileName(std::span<const std::uint8_t> identifier) {
    std::string name = "thumb_";
    AppendHex(name, identifier);
    return name + ".jpg";
}

// --- Output sinks -------------------------------------------------------------

void OutputSink::WriteZeros(std::size_t count) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    while (count > 0) {
        const std::size_t n = std::min(count, kZeros.size());
        Write(std::span<const std::uint8_t>(kZeros.data(), n));
        count -= n;
    }
}

void MemorySink::Begin(std::string_view name, std::uint64_t appendAt) {
    ++begun_;
    open_ = false;
    pending_.clear();
    error_ = failWith ? failWith(name) : 0;
    if (error_ != 0) return;
    appending_ = appendAt > 0;
    if (appending_) {
        const auto it = files_.find(name);
        if (it == files_.end() || it->second.size() != appendAt) {
            error_ = kFileChanged;
            return;
        }
    }
    name_.assign(name);
    open_ = true;
}

void MemorySink::Write(std::span<const std::uint8_t> bytes) {
    if (!open_) return;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    bytesWritten_ += bytes.size();
}

void MemorySink::WriteZeros(std::size_t count) {
    if (!open_) return;
    pending_.resize(pending_.size() + count, 0);
    bytesWritten_ += count;
}

int MemorySink::End() {
    if (open_ && error_ == 0) {
        std::vector<std::uint8_t>& file = files_[name_];
        if (appending_) {
            file.insert(file.end(), pending_.begin(), pending_.end());
        } else {
            file.swap(pending_);
        }
    }
    open_ = false;
    pending_.clear();
    const int error = error_;
    error_ = 0;
    return error;
}

std::int64_t MemorySink::SizeOf(std::string_view name) {
    const auto it = files_.find(name);
    return it == files_.end() ? -1 : static_cast<std::int64_t>(it->second.size());
}

std::string MemorySink::Describe(std::string_view name) const { return std::string(name); }

int MemorySink::ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) {
    const auto it = files_.find(name);
    if (it == files_.end()) return ENOENT;
    if (it->second.size() > most) return EFBIG;
    bytes.assign(it->second.begin(), it->second.end());
    return 0;
}

Output::Output(DecoderState& state) : folder_(state.outputDir), sink_(state.sink ? *state.sink : folder_) {
    if (!state.sink && state.tidiedFolder.native() != state.outputDir.native()) {
        folder_.RemoveLeftovers();
        state.tidiedFolder = state.outputDir;
    }
}

bool EndFile(DecoderState& state, OutputSink& sink, std::string_view name) {
    const int error = sink.End();
    if (error != 0) RecordFailure(state, sink.Describe(name), ErrorText(error));
    return error == 0;
}

bool WriteOutputFile(DecoderState& state, std::string_view name,
                     std::span<const std::uint8_t> data, std::size_t zeroPadding) {
    Output out(state);
    out->Begin(name, 0);
    out->Write(data);
    if (zeroPadding > 0) out->WriteZeros(zeroPadding);
    return EndFile(state, *out, name);
}

// --- Description index ----------------------------------------------------
//
// Line i is "<thumbnail i> | <description i>" CR LF, with an empty name while
// thumbnail i is missing. The lists only grow, so between two writes the
// lines change in two ways only: new descriptions add lines at the end, and
// new thumbnails fill in the names of lines that had none. Lines that only
// add to the end are appended with one write call to the file as left; a
// batch of many recordings thus costs what one recording of the same bytes
// costs, not files times descriptions. A line that changes can't be changed
// in place without a moment where the file holds half of it, so then the
// file is made anew and replaces the old one whole. Stations send a
// thumbnail before its description, so that is rare. The bookkeeping in
// state.writtenIndex says what the file holds.

namespace {

// Collects lines and hands them to the sink in large pieces.
class LineWriter {
public:
    // The buffer grows as lines come, up to kSize: most calls add a line or
    // two, and needn't pay for a full block.
    explicit LineWriter(OutputSink& sink) : sink_(sink) {}
    void Add(std::string_view text) {
        if (buffer_.size() + text.size() > kSize) Flush();
        if (text.size() > kSize) {
            Put(text);
        } else {
            buffer_.append(text);
        }
        written_ += text.size();
    }
    void Flush() {
        Put(buffer_);
        buffer_.clear();
    }
    std::uint64_t written() const { return written_; }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    void Put(std::string_view text) {
        if (!text.empty()) sink_.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    OutputSink& sink_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

// Writes lines `first` on, appended to a file of `appendAt` bytes (0: the
// whole file anew). Returns the sink's error, or 0 with `bytes` set to the
// size of the file now.
int WriteIndexLines(const DecoderState& state, OutputSink& out, std::size_t first, std::uint64_t appendAt,
                    std::uint64_t& bytes) {
    const std::size_t lines = state.descriptions.size();
    const std::size_t thumbnails = state.thumbnails.size();
    out.Begin(kDescriptionIndexName, appendAt);
    LineWriter writer(out);
    for (std::size_t i = first; i < lines; ++i) {
        AddIndexLine(writer, i < thumbnails ? state.thumbnails[i] : std::string_view(), state.descriptions[i]);
    }
    writer.Flush();
    const int error = out.End();
    bytes = appendAt + writer.written();
    return error;
}

}  // namespace

namespace {

// Whether lines `first` on, added at `at`, stay inside one 4 KiB block of
// the file. Linux copies a write into a regular file a page at a time
// (pages and larger folios are whole multiples of 4 KiB, aligned to their
// size) and a process that is killed stops between two of them, never
// inside one. So an append that crosses no block boundary lands whole or
// not at all; one that does cross can end half way through a line, which a
// reader of the index must never see. Looks at no more lines than fit.
bool FitsInOneBlock(const DecoderState& state, std::size_t first, std::uint64_t at) {
    constexpr std::uint64_t kBlock = 4096;
    const std::uint64_t room = kBlock - at % kBlock;
    const std::size_t lines = state.descriptions.size();
    const std::size_t thumbnails = state.thumbnails.size();
    std::uint64_t bytes = 0;
    for (std::size_t i = first; i < lines && bytes <= room; ++i) {
        if (i < thumbnails) bytes += state.thumbnails[i].size();
        bytes += 3 + state.descriptions[i].size() + 2;
    }
    return bytes <= room;
}

}  // namespace

namespace {

bool WriteIndexFile(DecoderState& state, IndexWrite when) {
    Output out(state);
    WrittenIndex& was = state.writtenIndex;
    const std::size_t lines = state.descriptions.size();
    const std::size_t thumbnails = state.thumbnails.size();

    // Whether the file must be made anew: it is new, the output or the
    // lists are not those it was written for, a line it holds changes (a
    // thumbnail names a line written without one), or someone else changed
    // or removed it meanwhile (its size is looked at only when that
    // decides anything).
    bool whole = !was.valid || was.sink != state.sink || (!state.sink && was.folder != state.outputDir) ||
                 was.thumbnailsRevision != state.thumbnails.revision() ||
                 was.descriptionsRevision != state.descriptions.revision() || lines < was.lines ||
                 thumbnails < was.thumbnails || (thumbnails > was.thumbnails && was.thumbnails < was.lines);

    // New lines go on the end of the file in place when that can't tear a
    // line (see FitsInOneBlock). Anything else replaces the whole file
    // under a temporary name; to keep that from costing O(lines) per
    // recording in a long pass, a caller that is only keeping the file
    // fresh lets it wait until a second has passed since the last whole
    // write, and twenty times as long as that write took.
    const auto now = std::chrono::steady_clock::now();
    const bool wholeDue = when == IndexWrite::Now || !was.lastWhole ||
                          now - *was.lastWhole >= std::max<std::chrono::steady_clock::duration>(
                                                      std::chrono::seconds(1), 20 * was.wholeCost);
    const bool fits = !whole && (lines == was.lines || FitsInOneBlock(state, was.lines, was.bytes));
    if (!wholeDue && !fits) {
        was.deferred = true;
        return true;
    }
    whole = whole || out->SizeOf(kDescriptionIndexName) != static_cast<std::int64_t>(was.bytes);
    if (!whole && lines == was.lines) {
        was.thumbnails = thumbnails;  // nothing to write
        was.deferred = false;
        return true;
    }
    const bool append = !whole && fits;
    if (!append && !wholeDue) {
        was.deferred = true;  // changed behind our back: made anew when due
        return true;
    }

    was.valid = false;  // until the write is known to have worked
    was.deferred = false;
    std::uint64_t bytes = 0;
    // Appending is refused when the file is not as it was left (it changed
    // since the check above); then it is made anew too.
    if (!append || WriteIndexLines(state, *out, was.lines, was.bytes, bytes) != 0) {
        const int error = WriteIndexLines(state, *out, 0, 0, bytes);
        const auto done = std::chrono::steady_clock::now();
        was.lastWhole = done;
        was.wholeCost = done - now;
        if (error != 0) {
            RecordFailure(state, out->Describe(kDescriptionIndexName), ErrorText(error));
            return false;
        }
    }

    was.valid = true;
    was.sink = state.sink;
    if (!state.sink) was.folder = state.outputDir;
    was.thumbnailsRevision = state.thumbnails.revision();
    was.descriptionsRevision = state.descriptions.revision();
    was.lines = lines;
    was.thumbnails = thumbnails;
    was.bytes = bytes;
    return true;
}

}  // namespace

bool WriteDescriptionIndex(DecoderState& state, IndexWrite when) {
    // The chunk maps are brought up to date whenever the index is: the
    // same moments (after a recording, at the end of a pass or a link,
    // while a live link runs) and the same waiting for a whole write.
    const bool index = WriteIndexFile(state, when);
    const bool maps = WriteChunkMaps(state, when);
    return index && maps;
}

}  // namespace Module1
