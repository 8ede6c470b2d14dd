#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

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

// --- Selection and folders ------------------------------------------------

std::filesystem::path ProgramDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

void SetSelectedFiles(DecoderState& state, std::vector<std::string> paths) {
    const auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [&](char x, char y) { return lower(x) < lower(y); });
    });
    state.selectedFiles = std::move(paths);
}

// --- Failures and output files ----------------------------------------------

void RecordFailure(DecoderState& state, std::string path, std::string reason) {
    ++state.failureCount;
    if (state.failures.size() < kMaxFailuresKept)
        state.failures.push_back({std::move(path), std::move(reason)});
}

bool WriteOutputFile(DecoderState& state, std::string_view name,
                     std::span<const std::uint8_t> data, std::size_t zeroPadding) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    const std::filesystem::path path = state.outputDir / name;

    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        RecordFailure(state, path.string(), std::system_category().message(errno));
        return false;
    }
    // The whole file is handed over in one or a few writes: no stdio buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    while (ok && zeroPadding > 0) {
        const std::size_t n = std::min(zeroPadding, kZeros.size());
        ok = std::fwrite(kZeros.data(), 1, n, file) == n;
        zeroPadding -= n;
    }
    int error = ok ? 0 : errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) RecordFailure(state, path.string(), std::system_category().message(error));
    return ok;
}

// --- Description index ----------------------------------------------------

bool WriteDescriptionIndex(DecoderState& state) {
    std::string text;
    std::size_t size = 0;
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        size += state.descriptions[i].size() + 5;
        if (i < state.thumbnails.size()) size += state.thumbnails[i].size();
    }
    text.reserve(size);
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        if (i < state.thumbnails.size()) text += state.thumbnails[i];
        text += " | ";
        text += state.descriptions[i];
        text += "\r\n";
    }
    return WriteOutputFile(state, kDescriptionIndexName,
                           std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace Module1
