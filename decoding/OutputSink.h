// Where the decoder's output files go.
//
// The engine never opens an output file itself: it hands names and bytes to
// an OutputSink. By default that is the output folder (FolderSink over
// DecoderState::outputDir); the fuzzer and tests that need no disk give the
// state a MemorySink instead, so the same decoding runs without a single
// file-system call.
//
// The engine writes one file at a time: Begin, any number of Write calls,
// End. Begin(name, keep) keeps the first `keep` bytes of the file as it is
// and drops the rest before anything is written, so that a writer stopped
// half way leaves what it kept plus a prefix of what it meant to add; keep
// 0 replaces the file whole (making it if it is missing). Errors are error
// numbers (errno values, 0 for none); the first one of a file is what End
// returns, and the engine records it with the sink's name for the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Module1 {

class OutputSink {
public:
    virtual ~OutputSink() = default;

    virtual void Begin(std::string_view name, std::uint64_t keep) = 0;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Adds `count` zero bytes.
    virtual void WriteZeros(std::size_t count);
    // Ends the file begun last; returns the first error since Begin, or 0.
    virtual int End() = 0;

    // The size of file `name` now, or -1 when it is missing or is not a file
    // whose size means anything (a device, a folder).
    virtual std::int64_t SizeOf(std::string_view name) = 0;
    // How failures name the file: for a folder, its full path.
    virtual std::string Describe(std::string_view name) const = 0;
};

// Files in a folder of the file system.
class FolderSink final : public OutputSink {
public:
    explicit FolderSink(const std::filesystem::path& folder) : folder_(folder) {}
    ~FolderSink() override;
    FolderSink(const FolderSink&) = delete;
    FolderSink& operator=(const FolderSink&) = delete;

    void Begin(std::string_view name, std::uint64_t keep) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    int End() override;
    std::int64_t SizeOf(std::string_view name) override;
    std::string Describe(std::string_view name) const override;

private:
    const std::filesystem::path& folder_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

// Files kept in memory, by name. Nothing ever touches the disk.
class MemorySink final : public OutputSink {
public:
    using Files = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

    void Begin(std::string_view name, std::uint64_t keep) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void WriteZeros(std::size_t count) override;
    int End() override;
    std::int64_t SizeOf(std::string_view name) override;
    std::string Describe(std::string_view name) const override;

    const Files& files() const { return files_; }
    Files& files() { return files_; }
    // Every file begun so far, counted once per Begin: tests see with it
    // how much work a call did.
    std::size_t begun() const { return begun_; }
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // A test can make files fail: every file whose name this returns an
    // error number for fails on Begin with that error.
    std::function<int(std::string_view name)> failWith;

private:
    Files files_;
    std::vector<std::uint8_t>* open_ = nullptr;
    int error_ = 0;
    std::size_t begun_ = 0;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace Module1
