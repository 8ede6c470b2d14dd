// Where the decoder's output files go.
//
// The engine never opens an output file itself: it hands names and bytes to
// an OutputSink. By default that is the output folder (FolderSink over
// DecoderState::outputDir); the fuzzer and tests that need no disk give the
// state a MemorySink instead, so the same decoding runs without a single
// file-system call.
//
// The engine writes one file at a time: Begin, any number of Write calls,
// End. A file is never seen half written:
//   - Begin(name, 0) makes the file anew. Nothing of it shows under `name`
//     until End, which puts the whole file there at once, replacing what
//     stood under that name; a write that fails or never reaches End leaves
//     the earlier file (or none) as it was.
//   - Begin(name, appendAt) with appendAt > 0 adds the bytes written to the
//     end of the existing file `name`, which must hold exactly appendAt
//     bytes. The sink adds them in one piece at End (for a folder, one
//     write call), and takes back what went in of a write that failed. The
//     description index uses this for lines that only add to its end.
// Errors are error numbers (errno values, 0 for none); the first one of a
// file is what End returns, and the engine records it with the sink's name
// for the file.
#pragma once

#include <cerrno>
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

    virtual void Begin(std::string_view name, std::uint64_t appendAt) = 0;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // Adds `count` zero bytes.
    virtual void WriteZeros(std::size_t count);
    // Ends the file begun last; returns the first error since Begin, or 0.
    virtual int End() = 0;

    // The size of file `name` now, or -1 when there is no file under that
    // name that Begin(name, size) could add to: none at all, or something
    // else than a plain file of the sink's own (a link, a device, a folder).
    virtual std::int64_t SizeOf(std::string_view name) = 0;
    // How failures name the file: for a folder, its full path.
    virtual std::string Describe(std::string_view name) const = 0;

    // Reads back the whole file `name` into `bytes`: 0, or an errno value
    // (ENOENT: no plain file of the sink's own under that name; EFBIG: more
    // than `most` bytes; ENOSYS: a sink that keeps nothing to read back).
    // Like SizeOf, it never reads through a link, a device or a folder.
    // Gap-filling across copies of a thumbnail reads its file back with it
    // (ChunkMaps.h).
    virtual int ReadBack(std::string_view /*name*/, std::uint64_t /*most*/, std::vector<std::uint8_t>& /*bytes*/) {
        return ENOSYS;
    }
};

// Files in a folder of the file system.
//
// A new file is written without a name (O_TMPFILE) in the output folder and
// linked under its final name at End; when that name is taken, it is linked
// under a temporary name of the program's own (".kss-tmp-<process id>-
// <number>", made exclusively) and renamed over the final name. On a file
// system without unnamed files it is written under such a temporary name
// from the start. Linking and renaming within a folder are atomic: a program
// killed at any instant leaves under each final name the earlier whole file
// or the new whole one, and whatever stood under the name (a symbolic link,
// a FIFO, another user's hard link) is replaced, never written through. A
// folder under an output name can't be replaced: End fails with EISDIR and
// nothing is written into it. Appending opens the file without following a
// link and only when it is a plain file with no other name, of the size
// expected; otherwise Begin fails and the caller writes the file anew.
//
// On Windows, which has no unnamed files, every new file is written under a
// temporary name and moved over the final name in one step (MoveFileExW),
// opened and checked without following a symbolic link or junction; an
// append opens the file the same way. The system calls of each side live in
// SystemPosix.cpp and SystemWindows.cpp.
//
// Nothing is flushed to the disk: every output file can be made again from
// its recording, and a flush per picture would cost more than decoding it.
// Writing whole files under their names is what keeps a torn file from
// showing under a final name.
class FolderSink final : public OutputSink {
public:
    explicit FolderSink(const std::filesystem::path& folder) : folder_(folder) {}
    ~FolderSink() override;
    FolderSink(const FolderSink&) = delete;
    FolderSink& operator=(const FolderSink&) = delete;

    void Begin(std::string_view name, std::uint64_t appendAt) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    int End() override;
    std::int64_t SizeOf(std::string_view name) override;
    std::string Describe(std::string_view name) const override;
    int ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) override;

    // Removes the temporary files that a program killed while writing left
    // in the folder: names of the program's own pattern whose process no
    // longer runs (so that two programs writing into one folder leave each
    // other's files alone). Folders and other names are never touched.
    // Returns how many were removed.
    std::size_t RemoveLeftovers();

    // Whether `name` is one of the temporary names FolderSink makes.
    static bool IsTemporaryName(std::string_view name);

private:
    // The names of the program's temporary files: ".kss-tmp-<process id>-
    // <number>", numbered within the process; the process id in a name, or
    // 0 when it is not one.
    static std::string TemporaryName();
    static long TemporaryNameProcess(std::string_view name);

    // Drops the file under way; Start does that and sets up for `name`.
    void Abandon();
    void Start(std::string_view name, std::uint64_t appendAt);
    std::string PathOf(std::string_view name) const;
    int CreateTemporary();
    // The end of End, after the file is closed: a file written under a
    // temporary name takes its final name, or goes; returns the file's
    // error and clears it.
    int Finish();

    // The system's calls, in SystemPosix.cpp or SystemWindows.cpp.
    // WriteAll writes all of `size` bytes; 0 or the error that stopped it,
    // with `done` set to what reached the file. Replace gives the complete
    // file `from` the name `to` in one step, replacing whatever stands
    // there except a folder (EISDIR). Remove removes a name, Close a
    // descriptor.
    static int WriteAll(int fd, const char* data, std::size_t size, std::size_t& done);
    static int Replace(const std::string& from, const std::string& to);
    static void Remove(const std::string& path);
    static void Close(int fd);

    const std::filesystem::path& folder_;
    int fd_ = -1;            // a C library descriptor on either system
    bool unnamed_ = false;   // fd_ is a file with no name yet
    bool appending_ = false;
    std::uint64_t appendAt_ = 0;
    std::string pending_;    // appended bytes, written in one piece at End
    std::string temporary_;  // path of the file being written, when new
    std::string final_;      // path it is renamed to
    int error_ = 0;
};

// Files kept in memory, by name. Nothing ever touches the disk.
class MemorySink final : public OutputSink {
public:
    using Files = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

    void Begin(std::string_view name, std::uint64_t appendAt) override;
    void Write(std::span<const std::uint8_t> bytes) override;
    void WriteZeros(std::size_t count) override;
    int End() override;
    std::int64_t SizeOf(std::string_view name) override;
    std::string Describe(std::string_view name) const override;
    int ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) override;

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
    // Like the folder, a file changes only at End: new bytes wait here.
    Files files_;
    std::string name_;
    bool open_ = false;
    bool appending_ = false;
    std::vector<std::uint8_t> pending_;
    int error_ = 0;
    std::size_t begun_ = 0;
    std::uint64_t bytesWritten_ = 0;
};

}  // namespace Module1
