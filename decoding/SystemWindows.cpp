// The engine's system calls on Windows: reading recordings, the program's
// own file and process, and the output folder as a sink, whole files or
// none, never through a link.
//
// Windows takes names as UTF-16: every path reaches it through
// std::filesystem::path, whose native form is that (the engine's UTF-8
// text becomes a path by PathFromUtf8). Its error codes become the errno
// value of the same meaning (ErrnoOf), so a failure reads the same words as
// on Linux. Files are opened with CreateFileW, which says exactly what is
// opened, and then handed to the C library as descriptors.
//
// Windows has no files without a name: a new file is written under a
// temporary name made here and now (CREATE_NEW) and moved over its final
// name in one step (MoveFileExW, MOVEFILE_REPLACE_EXISTING), which replaces
// a link standing there rather than following it. Nothing is opened
// through a symbolic link or junction (FILE_FLAG_OPEN_REPARSE_POINT, then
// the attributes checked). A process that no longer runs is told by
// OpenProcess and its exit code.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "OutputSink.h"
#include "System.h"

namespace Module1 {

namespace {

// The errno value that says what a Windows error code says.
int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    default:
        return EIO;  // a read or write fault, a device that failed
    }
}

int LastErrno() { return ErrnoOf(::GetLastError()); }

std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).native(); }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Hands `file` to the C library as a descriptor, or closes it; the
// descriptor, or -1 with errno set.
int Adopt(HANDLE file, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        errno = EMFILE;
    }
    return fd;
}

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the open `file` is a plain file on a disk, no link, with no other
// name; its size then.
bool PlainFileOfOurOwn(HANDLE file, std::uint64_t& size) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (info.nNumberOfLinks != 1) return false;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool MoveTo(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

// --- The output folder ---------------------------------------------------------

std::string FolderSink::PathOf(std::string_view name) const {
    return Utf8Of(folder_.empty() ? PathFromUtf8(name) : folder_ / PathFromUtf8(name));
}

void FolderSink::Begin(std::string_view name, std::uint64_t appendAt) {
    Start(name, appendAt);
    if (!appending_) {
        error_ = CreateTemporary();
        return;
    }
    // Only a plain file of ours, as long as the writer left it: never a
    // link or junction (opened as itself, then looked at), nor a file with
    // a second name elsewhere, which someone else may have made.
    const HANDLE file = ::CreateFileW(Wide(final_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = LastErrno();
        return;
    }
    std::uint64_t size = 0;
    if (!PlainFileOfOurOwn(file, size) || size != appendAt) {
        error_ = kFileChanged;
    } else if (!MoveTo(file, appendAt)) {
        error_ = LastErrno();
    }
    fd_ = Adopt(file, _O_WRONLY);
    if (fd_ < 0 && error_ == 0) error_ = errno;
}

int FolderSink::CreateTemporary() {
    // A new name of our own pattern, made here and now (CREATE_NEW fails on
    // anything that stands there, a link included), so it can't be a file
    // or link that stood in the folder before.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = PathOf(TemporaryName());
        const HANDLE file = ::CreateFileW(Wide(temporary_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            fd_ = Adopt(file, _O_WRONLY);
            if (fd_ >= 0) return 0;
            const int error = errno;
            Remove(temporary_);
            temporary_.clear();
            return error;
        }
        const DWORD code = ::GetLastError();
        temporary_.clear();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return ErrnoOf(code);
    }
    return EEXIST;
}

int FolderSink::WriteAll(int fd, const char* data, std::size_t size, std::size_t& done) {
    done = 0;
    while (done < size) {
        const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(HandleOf(fd), data + done, most, &n, nullptr)) return LastErrno();
        if (n == 0) return EIO;
        done += n;
    }
    return 0;
}

// A link to a folder (a junction or symbolic link) under the name is
// removed first, the folder it leads to left alone.
int FolderSink::Replace(const std::string& from, const std::string& to) {
    const std::wstring source = Wide(from), target = Wide(to);
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (!IsFolder(attributes)) return ErrnoOf(code);
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return EISDIR;
    if (!::RemoveDirectoryW(target.c_str()) ||
        !::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return LastErrno();
    return 0;
}

void FolderSink::Remove(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }

void FolderSink::Close(int fd) { ::_close(fd); }

int FolderSink::End() {
    if (fd_ >= 0 && appending_ && error_ == 0 && !pending_.empty()) {
        // One write call; should the disk fill part way, the part that went
        // in is taken back, so the file doesn't end in half a line.
        std::size_t done = 0;
        error_ = WriteAll(fd_, pending_.data(), pending_.size(), done);
        if (error_ != 0 && done > 0 && MoveTo(HandleOf(fd_), appendAt_)) ::SetEndOfFile(HandleOf(fd_));
    }
    if (fd_ >= 0) {
        if (::_close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    return Finish();
}

std::int64_t FolderSink::SizeOf(std::string_view name) {
    // Opened for its attributes only, as itself even when it is a link.
    const HANDLE file = ::CreateFileW(Wide(PathOf(name)).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    std::uint64_t size = 0;
    const bool plain = PlainFileOfOurOwn(file, size);
    ::CloseHandle(file);
    return plain && size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(size)
               : -1;
}

int FolderSink::ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) {
    // As an append opens it: as itself, never through a link or junction.
    const HANDLE file = ::CreateFileW(Wide(PathOf(name)).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrno();
    int error = 0;
    std::uint64_t size = 0;
    if (!PlainFileOfOurOwn(file, size)) {
        error = ENOENT;
    } else if (size > most) {
        error = EFBIG;
    } else {
        bytes.resize(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD got = 0;
            if (!::ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
                error = LastErrno();
                break;
            }
            if (got == 0) break;  // shorter than it was: what was read
            done += got;
        }
        bytes.resize(done);
    }
    ::CloseHandle(file);
    return error;
}

std::size_t FolderSink::RemoveLeftovers() {
    const std::filesystem::path folder = folder_.empty() ? std::filesystem::path(L".") : folder_;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    do {
        // Folders, and links to folders, are never touched; a link to a
        // file is removed itself, not what it leads to.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const long pid = TemporaryNameProcess(Utf8Of(std::filesystem::path(entry.cFileName)));
        if (pid == 0 || ProcessRuns(pid)) continue;
        if (::DeleteFileW((folder / entry.cFileName).c_str())) ++removed;
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return removed;
}

// --- Reading, the program, processes ------------------------------------------

std::FILE* OpenForReading(const std::filesystem::path& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder is refused as access denied; Linux says what it is.
        errno = code == ERROR_ACCESS_DENIED && IsFolder(::GetFileAttributesW(path.c_str())) ? EISDIR : ErrnoOf(code);
        return nullptr;
    }
    const int fd = Adopt(file, _O_RDONLY);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::_fdopen(fd, "rb");
    if (!stream) ::_close(fd);
    return stream;
}

int SeekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return EOVERFLOW;
    errno = 0;
    if (::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0) return 0;
    return errno ? errno : EIO;
}

std::filesystem::path ExecutablePath() {
    // The name can be longer than MAX_PATH; the call says so by filling the
    // buffer to the brim.
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) return std::filesystem::path(std::wstring(name.data(), n));
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
}

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

bool ProcessRuns(long pid) {
    if (pid == CurrentProcessId()) return true;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied: it runs, as another user.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool runs = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return runs;
}

// --- The output folder's lock ---
//
// Windows can't lock a folder itself, so the lock is a named mutex of the
// user's session, named after the folder's full path (folded to lower
// case, as Windows names are): the object lives while a handle to it is
// open, and the system closes the handles of a process that ends, however
// it ends. Whoever finds the object already made is refused.

int HoldFolder(const std::filesystem::path& folder, std::intptr_t& hold) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    if (ec) return EINVAL;
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    std::wstring name = full.lexically_normal().wstring();
    while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    ::CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    // Object names can't hold a backslash; their length is limited too, so
    // the path goes in as a 64-bit FNV-1a hash.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const wchar_t c : name) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 0x100000001b3ULL;
    }
    std::wstring object = L"Local\\KelvoraImageDecoder-folder-";
    for (int shift = 60; shift >= 0; shift -= 4) object += L"0123456789abcdef"[(hash >> shift) & 0xF];
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, object.c_str());
    if (!mutex) return ErrnoOf(::GetLastError());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return EWOULDBLOCK;
    }
    hold = reinterpret_cast<std::intptr_t>(mutex);
    return 0;
}

void LetGoOfFolder(std::intptr_t hold) { ::CloseHandle(reinterpret_cast<HANDLE>(hold)); }

}  // namespace Module1
