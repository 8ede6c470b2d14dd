#include "StoppableInput.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <unistd.h>

int StoppableInput::Open(const std::filesystem::path& path) {
    Close();
    // O_NONBLOCK: opening a pipe that has no writer returns at once.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    waitedMs_ = 0;
    return fd_ < 0 ? (errno ? errno : EIO) : 0;
}

Module1::InputSource::Result StoppableInput::Read(std::uint8_t* buffer, std::size_t size) {
    Result r;
    std::size_t got = 0;
    // Fill the block as far as the file gives without waiting, so that an
    // ordinary file is read in whole blocks as the C library would.
    while (got < size) {
        if (stop_.load(std::memory_order_relaxed)) {
            r.end = true;
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, got > 0 ? 0 : kSliceMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            r.end = true;
            break;
        }
        if (ready == 0) {
            // Nothing yet: hand back what there is. Said once when the
            // wait grows long, so the user knows what the pass waits on.
            if (got == 0 && waitedMs_ < kWaitNoticeMs) {
                waitedMs_ += kSliceMs;
                if (waitedMs_ >= kWaitNoticeMs && waiting_) waiting_();
            }
            break;
        }
        const ssize_t n = ::read(fd_, buffer + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            waitedMs_ = 0;
            continue;
        }
        if (n == 0) {
            // The end of a file, or a pipe's writer has gone.
            r.end = true;
            break;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (got > 0) break;
            continue;
        }
        r.error = errno;
        r.end = true;
        break;
    }
    r.bytes = got;
    return r;
}

int StoppableInput::Seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? (errno ? errno : EIO) : 0;
}

void StoppableInput::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
