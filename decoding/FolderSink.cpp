// The output folder's sink: what is the same on every system. The system
// calls that open, write, name and remove its files are in SystemPosix.cpp
// and SystemWindows.cpp.

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>

#include "OutputSink.h"
#include "System.h"

namespace Module1 {

namespace {

constexpr std::string_view kTemporaryPrefix = ".kss-tmp-";

// Numbers temporary names within the process; with the process id in the
// name no two programs can pick the same one, and an exclusive create
// catches the rest (a name that a killed program with the same id left
// behind).
std::atomic<std::uint64_t> g_temporaryCounter{0};

// Digits only, 1 to `most` of them, as a number.
bool ParseDigits(std::string_view text, std::size_t most, unsigned long long& value) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

}  // namespace

std::string FolderSink::TemporaryName() {
    char name[64];
    const int n = std::snprintf(name, sizeof name, "%.*s%ld-%llu", static_cast<int>(kTemporaryPrefix.size()),
                                kTemporaryPrefix.data(), CurrentProcessId(),
                                static_cast<unsigned long long>(g_temporaryCounter.fetch_add(1) + 1));
    return std::string(name, static_cast<std::size_t>(n));
}

long FolderSink::TemporaryNameProcess(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return 0;
    name.remove_prefix(kTemporaryPrefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return 0;
    unsigned long long pid = 0, number = 0;
    if (!ParseDigits(name.substr(0, dash), 10, pid) || !ParseDigits(name.substr(dash + 1), 20, number)) return 0;
    if (pid == 0 || pid > 0x7FFFFFFF) return 0;
    return static_cast<long>(pid);
}

bool FolderSink::IsTemporaryName(std::string_view name) { return TemporaryNameProcess(name) != 0; }

FolderSink::~FolderSink() { Abandon(); }

void FolderSink::Abandon() {
    if (fd_ >= 0) Close(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (!temporary_.empty()) Remove(temporary_);
    temporary_.clear();
    pending_.clear();
}

void FolderSink::Start(std::string_view name, std::uint64_t appendAt) {
    Abandon();  // a file begun and never ended is dropped
    error_ = 0;
    final_ = PathOf(name);
    appending_ = appendAt > 0;
    appendAt_ = appendAt;
    unnamed_ = false;
}

void FolderSink::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0 || error_ != 0 || bytes.empty()) return;
    if (appending_) {
        pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
    }
    std::size_t done = 0;
    error_ = WriteAll(fd_, reinterpret_cast<const char*>(bytes.data()), bytes.size(), done);
}

int FolderSink::Finish() {
    if (!temporary_.empty()) {
        // Everything is in the file: it takes the final name in one step,
        // replacing whatever stood there (a folder can't be: EISDIR).
        if (error_ == 0) error_ = Replace(temporary_, final_);
        if (error_ != 0) Remove(temporary_);
        temporary_.clear();
    }
    pending_.clear();
    const int error = error_;
    error_ = 0;
    return error;
}

std::string FolderSink::Describe(std::string_view name) const { return Utf8Of(folder_ / PathFromUtf8(name)); }

}  // namespace Module1
