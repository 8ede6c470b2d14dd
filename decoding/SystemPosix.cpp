// The engine's system calls on Linux (POSIX): reading recordings, the
// program's own file and process, and the output folder as a sink, whole
// files or none, never through a link.
//
// For the folder the engine goes below the standard library,
// to the POSIX and Linux calls that say exactly what is opened: O_TMPFILE
// for a file that has no name until it is complete, linkat and rename to
// give it one without following a link, O_EXCL for a name that must be new,
// O_NOFOLLOW for a name that must not be a link, O_NONBLOCK so
// that a FIFO standing at an output name can't hold the program, fstat to
// see what an open name turned out to be, and kill(pid, 0) to tell a
// leftover temporary file from one that another running program is writing.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "OutputSink.h"
#include "System.h"

namespace Module1 {

namespace {

// Links the unnamed file `fd` under `path`. Linking an open file by its
// descriptor alone (AT_EMPTY_PATH) needs a recent kernel or a privilege;
// otherwise /proc names it.
int LinkUnnamed(int fd, const std::string& path) {
    static std::atomic<bool> emptyPathRefused{false};
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    emptyPathRefused.store(true, std::memory_order_relaxed);
    return 0;
}

}  // namespace

std::string FolderSink::PathOf(std::string_view name) const {
    const std::string& folder = folder_.native();
    if (folder.empty()) return std::string(name);
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

void FolderSink::Begin(std::string_view name, std::uint64_t appendAt) {
    Start(name, appendAt);
    if (appending_) {
        // Only a plain file of ours, as long as the writer left it: never a
        // link (O_NOFOLLOW), nor a FIFO (O_NONBLOCK keeps the open from
        // waiting for a reader; fstat then turns it down), nor a file with a
        // second name elsewhere, which someone else may have made.
        fd_ = ::open(final_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error_ = errno;
        } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<std::uint64_t>(st.st_size) != appendAt) {
            error_ = kFileChanged;
        }
        return;
    }
    // A file with no name at all, in the folder's file system (O_TMPFILE):
    // a program killed while writing it leaves nothing behind. End gives it
    // its name.
    fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        unnamed_ = true;
        return;
    }
    unnamed_ = false;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error_ = errno;  // the folder is missing, not a folder, not ours to write
        return;
    }
    // A file system without such files: a new name of our own pattern, made
    // here and now (O_EXCL), so it can't be a file or link that stood in the
    // folder before.
    error_ = CreateTemporary();
}

int FolderSink::CreateTemporary() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = PathOf(TemporaryName());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) return 0;
        temporary_.clear();
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

int FolderSink::WriteAll(int fd, const char* data, std::size_t size, std::size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int FolderSink::Replace(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void FolderSink::Remove(const std::string& path) { ::unlink(path.c_str()); }

void FolderSink::Close(int fd) { ::close(fd); }  // an unnamed file goes with it

int FolderSink::End() {
    if (fd_ >= 0 && appending_ && error_ == 0 && !pending_.empty()) {
        // One write call. Should the disk fill part way, the part that went
        // in is taken back, so the file doesn't end in half a line. What no
        // program can take back is a kill during the call itself: Linux
        // stops such a write between two pages of the file, so the lines
        // may then end at a page boundary in the middle of one. The next
        // run writes the index whole and mends it; a rename for every
        // append would make a batch of recordings cost files times lines.
        std::size_t done = 0;
        error_ = WriteAll(fd_, pending_.data(), pending_.size(), done);
        if (error_ != 0 && done > 0 && ::ftruncate(fd_, static_cast<off_t>(appendAt_)) != 0) {
            // Nothing more can be done here; the next write finds the file
            // not as it was left and makes it anew.
        }
    }
    if (fd_ >= 0 && unnamed_ && error_ == 0) {
        // Complete: it takes its final name in one step. A name that is
        // free (the usual case in a new folder) is linked to it directly;
        // a name that is taken (an earlier file, a link, a FIFO) is replaced
        // by renaming over it from a temporary name. Neither ever follows a
        // link at the final name.
        error_ = LinkUnnamed(fd_, final_);
        if (error_ == EEXIST) {
            error_ = 0;
            for (int attempt = 0; attempt < 100; ++attempt) {
                temporary_ = PathOf(TemporaryName());
                error_ = LinkUnnamed(fd_, temporary_);
                if (error_ != EEXIST) break;
            }
            if (error_ != 0) temporary_.clear();
        }
    }
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && error_ == 0 && errno != EINTR) error_ = errno;
        fd_ = -1;
    }
    unnamed_ = false;
    return Finish();
}

std::int64_t FolderSink::SizeOf(std::string_view name) {
    struct stat st {};
    const std::string path = PathOf(name);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int FolderSink::ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) {
    // As an append opens it: a plain file of ours, never a link or a FIFO.
    const std::string path = PathOf(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? ENOENT : errno;
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        error = ENOENT;
    } else if (static_cast<std::uint64_t>(st.st_size) > most) {
        error = EFBIG;
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0) break;  // shorter than it was: what was read
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return error;
}

std::size_t FolderSink::RemoveLeftovers() {
    const std::string folder = folder_.empty() ? std::string(".") : folder_.native();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = TemporaryNameProcess(entry->d_name);
        if (pid == 0 || ProcessRuns(pid)) continue;
        // unlinkat without AT_REMOVEDIR never removes a folder; a link is
        // removed itself, not what it points to.
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// --- Reading, the program, processes ------------------------------------------

std::FILE* OpenForReading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

int SeekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EOVERFLOW;
    errno = 0;
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) return 0;
    return errno ? errno : EIO;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

bool ProcessRuns(long pid) {
    if (pid == CurrentProcessId()) return true;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// --- The output folder's lock ---

int HoldFolder(const std::filesystem::path& folder, std::intptr_t& hold) {
    // O_DIRECTORY: only a folder; reading it is all the lock needs.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno == EAGAIN ? EWOULDBLOCK : errno;
        ::close(fd);
        return error;
    }
    hold = fd;
    return 0;
}

void LetGoOfFolder(std::intptr_t hold) { ::close(static_cast<int>(hold)); }  // the last descriptor lets go

}  // namespace Module1
