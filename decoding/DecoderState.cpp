#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <system_error>

#include "CaseFold.h"
#include "OutputFiles.h"
#include "OutputSink.h"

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
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

void SetSelectedFiles(DecoderState& state, std::vector<std::string> paths) {
    SortWithoutCase(paths);
    state.selectedFiles = std::move(paths);
}

// --- Failures and output files ----------------------------------------------

void RecordFailure(DecoderState& state, std::string path, std::string reason) {
    ++state.failureCount;
    DecodeFailure failure{std::move(path), std::move(reason)};
    if (state.listener) state.listener->Failed(failure);
    if (state.failures.size() < kMaxFailuresKept) state.failures.push_back(std::move(failure));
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

FolderSink::~FolderSink() {
    if (file_) std::fclose(file_);
}

void FolderSink::Begin(std::string_view name, std::uint64_t keep) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    error_ = 0;
    const std::filesystem::path path = folder_ / name;
    if (keep > 0) {
        // Cut the file where the new part starts, then add to it: a write
        // stopped half way leaves the kept part whole.
        std::error_code ec;
        std::filesystem::resize_file(path, keep, ec);
        if (ec) {
            error_ = ec.value();
            return;
        }
    }
    errno = 0;
    file_ = std::fopen(path.c_str(), keep > 0 ? "ab" : "wb");
    if (!file_) {
        error_ = errno ? errno : EIO;
        return;
    }
    // Every Write is one piece the engine has put together already.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

void FolderSink::Write(std::span<const std::uint8_t> bytes) {
    if (file_ && error_ == 0 && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        error_ = errno ? errno : EIO;
}

int FolderSink::End() {
    if (file_) {
        if (std::fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
        file_ = nullptr;
    }
    const int error = error_;
    error_ = 0;
    return error;
}

std::int64_t FolderSink::SizeOf(std::string_view name) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(folder_ / name, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string FolderSink::Describe(std::string_view name) const { return (folder_ / name).string(); }

void MemorySink::Begin(std::string_view name, std::uint64_t keep) {
    ++begun_;
    open_ = nullptr;
    error_ = failWith ? failWith(name) : 0;
    if (error_ != 0) return;
    auto it = files_.find(name);
    if (it == files_.end()) it = files_.emplace(std::string(name), std::vector<std::uint8_t>()).first;
    if (keep > it->second.size()) {
        error_ = EINVAL;
        return;
    }
    it->second.resize(static_cast<std::size_t>(keep));
    open_ = &it->second;
}

void MemorySink::Write(std::span<const std::uint8_t> bytes) {
    if (!open_) return;
    open_->insert(open_->end(), bytes.begin(), bytes.end());
    bytesWritten_ += bytes.size();
}

void MemorySink::WriteZeros(std::size_t count) {
    if (!open_) return;
    open_->resize(open_->size() + count, 0);
    bytesWritten_ += count;
}

int MemorySink::End() {
    open_ = nullptr;
    const int error = error_;
    error_ = 0;
    return error;
}

std::int64_t MemorySink::SizeOf(std::string_view name) {
    const auto it = files_.find(name);
    return it == files_.end() ? -1 : static_cast<std::int64_t>(it->second.size());
}

std::string MemorySink::Describe(std::string_view name) const { return std::string(name); }

namespace {

// The sink output goes to: the state's own, or its output folder.
class Output {
public:
    explicit Output(DecoderState& state) : folder_(state.outputDir), sink_(state.sink ? *state.sink : folder_) {}
    OutputSink* operator->() { return &sink_; }
    OutputSink& operator*() { return sink_; }

private:
    FolderSink folder_;
    OutputSink& sink_;
};

// Ends the file begun last on `sink`; records a failure. True when it worked.
bool EndFile(DecoderState& state, OutputSink& sink, std::string_view name) {
    const int error = sink.End();
    if (error != 0) RecordFailure(state, sink.Describe(name), std::system_category().message(error));
    return error == 0;
}

}  // namespace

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
// new thumbnails fill in the names of lines that had none, the first of
// them at the number of thumbnails there were. A line with both halves
// never changes again. So the file is cut at the first changed line and
// written on from there; the bookkeeping in state.writtenIndex says where
// that is. A batch of many recordings thus costs what one recording of the
// same bytes costs, not files times descriptions.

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

}  // namespace

bool WriteDescriptionIndex(DecoderState& state) {
    Output out(state);
    WrittenIndex& was = state.writtenIndex;
    const std::size_t lines = state.descriptions.size();
    const std::size_t thumbnails = state.thumbnails.size();

    // Where the file differs from what it should hold now.
    bool whole = !was.valid || was.sink != state.sink || (!state.sink && was.folder != state.outputDir) ||
                 was.thumbnailsRevision != state.thumbnails.revision() ||
                 was.descriptionsRevision != state.descriptions.revision() || lines < was.lines ||
                 thumbnails < was.thumbnails;
    std::size_t first = lines;  // first line to write
    std::uint64_t keep = 0;     // bytes of the file before it
    if (!whole) {
        if (thumbnails > was.thumbnails && was.thumbnails < was.lines) {
            first = was.thumbnails;  // a name fills in; the lines before it are paired
            keep = was.pairedBytes;
        } else {
            first = was.lines;  // lines added at the end, or none
            keep = was.bytes;
        }
        // Someone else may have changed or removed the file meanwhile.
        if (out->SizeOf(kDescriptionIndexName) != static_cast<std::int64_t>(was.bytes)) whole = true;
    }
    if (whole) {
        first = 0;
        keep = 0;
    } else if (first == lines) {
        was.thumbnails = thumbnails;  // nothing to write
        return true;
    }

    // Lines below `paired` have both halves; the bytes before line `paired`
    // are where a later write may have to start.
    const std::size_t paired = std::min(lines, thumbnails);
    std::uint64_t pairedBytes = was.pairedBytes;
    was.valid = false;  // until the write is known to have worked
    out->Begin(kDescriptionIndexName, keep);
    LineWriter writer(*out);
    for (std::size_t i = first; i < lines; ++i) {
        if (i == paired) pairedBytes = keep + writer.written();
        if (i < thumbnails) writer.Add(state.thumbnails[i]);
        writer.Add(" | ");
        writer.Add(state.descriptions[i]);
        writer.Add("\r\n");
    }
    if (paired == lines) pairedBytes = keep + writer.written();
    writer.Flush();
    if (!EndFile(state, *out, kDescriptionIndexName)) return false;

    was.valid = true;
    was.sink = state.sink;
    if (!state.sink) was.folder = state.outputDir;
    was.thumbnailsRevision = state.thumbnails.revision();
    was.descriptionsRevision = state.descriptions.revision();
    was.lines = lines;
    was.thumbnails = thumbnails;
    was.pairedBytes = pairedBytes;
    was.bytes = keep + writer.written();
    return true;
}

}  // namespace Module1
