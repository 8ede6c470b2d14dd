#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <system_error>

#include "CaseFold.h"
#include "OutputFiles.h"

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
    if (state.failures.size() < kMaxFailuresKept)
        state.failures.push_back({std::move(path), std::move(reason)});
}

namespace {

// One output file, replaced on open. Errors are kept until Close(), which
// records the first one; the file is closed on every path.
class OutputFile {
public:
    // bufferSize 0 hands every Write straight to the system: right for
    // files written in one piece. Files written in many small pieces get a
    // buffer of their own.
    OutputFile(DecoderState& state, std::string_view name, std::size_t bufferSize)
        : state_(state), path_(state.outputDir / name) {
        errno = 0;
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) {
            error_ = errno;
            return;
        }
        if (bufferSize == 0) {
            std::setvbuf(file_, nullptr, _IONBF, 0);
        } else {
            buffer_ = std::make_unique<char[]>(bufferSize);
            std::setvbuf(file_, buffer_.get(), _IOFBF, bufferSize);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { Close(); }

    void Write(const void* data, std::size_t size) {
        if (file_ && error_ == 0 && size > 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno ? errno : EIO;
    }
    void Write(std::string_view text) { Write(text.data(), text.size()); }

    void WriteZeros(std::size_t count) {
        static constexpr std::array<std::uint8_t, 4096> kZeros{};
        while (count > 0) {
            const std::size_t n = std::min(count, kZeros.size());
            Write(kZeros.data(), n);
            count -= n;
        }
    }

    bool Close() {
        if (file_) {
            if (std::fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
            file_ = nullptr;
        }
        if (error_ != 0 && !recorded_) {
            recorded_ = true;
            RecordFailure(state_, path_.string(), std::system_category().message(error_));
        }
        return error_ == 0;
    }

private:
    DecoderState& state_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int error_ = 0;
    bool recorded_ = false;
};

}  // namespace

bool WriteOutputFile(DecoderState& state, std::string_view name,
                     std::span<const std::uint8_t> data, std::size_t zeroPadding) {
    OutputFile file(state, name, 0);
    file.Write(data.data(), data.size());
    file.WriteZeros(zeroPadding);
    return file.Close();
}

// --- Description index ----------------------------------------------------

bool WriteDescriptionIndex(DecoderState& state) {
    // Streamed through a buffer: the index holds every description of the
    // run and is rewritten after every file, so it is never built whole.
    OutputFile file(state, kDescriptionIndexName, 64 * 1024);
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        if (i < state.thumbnails.size()) file.Write(state.thumbnails[i]);
        file.Write(" | ");
        file.Write(state.descriptions[i]);
        file.Write("\r\n");
    }
    return file.Close();
}

}  // namespace Module1
