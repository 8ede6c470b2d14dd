#include "FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Module1 {

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

int FolderLock::Take(const std::filesystem::path& folder) {
    if (Holds(folder)) return 0;
    Release();
    // O_DIRECTORY: only a folder; reading it is all the lock needs.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno == EAGAIN ? EWOULDBLOCK : errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    folder_ = folder;
    return 0;
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go
    fd_ = -1;
    folder_.clear();
}

}  // namespace Module1
