// Where the decoder reads a recording from.
//
// DecodeKISSFile reads through an InputSource. The default reads the file
// with the C library, in blocks; whoever runs the decoding on a thread that
// must be stoppable at any moment (the session) gives the state one that
// waits for data in short slices, so that a read that never returns (a
// named pipe with no writer, a stalled network mount) can't keep the pass
// from ending. The merge reads frames back through the same input after a
// seek (FrameFetcher), so its reads are as stoppable.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Module1 {

class InputSource {
public:
    struct Result {
        std::size_t bytes = 0;  // bytes placed in the buffer
        int error = 0;          // an errno value: the read failed after `bytes`
        bool end = false;       // nothing follows (the end, an error or a stop)
    };

    virtual ~InputSource() = default;
    // Opens `path` for reading; 0, or the errno value that says why not.
    virtual int Open(const std::filesystem::path& path) = 0;
    // Reads up to `size` bytes. A result with no bytes and no end asks to be
    // called again (nothing arrived yet).
    virtual Result Read(std::uint8_t* buffer, std::size_t size) = 0;
    // Moves the next read to byte `offset` of the file; 0, or the errno
    // value that says why not (a pipe can't seek).
    virtual int Seek(std::uint64_t /*offset*/) { return ESPIPE; }
    virtual void Close() = 0;
};

}  // namespace Module1
