// Reading a recording so that a stop request is heard at once, whatever the
// file is.
//
// A named pipe with no writer blocks open() and read() for as long as no
// writer comes; a stalled network mount blocks read(). This input opens
// without blocking and waits for data with poll() in short slices, looking
// at the stop request between them, so a pass asked to stop ends within
// one slice. For an ordinary file poll() answers at once and every read is
// a whole block, as with the C library.
#pragma once

#include <atomic>
#include <functional>

#include "InputSource.h"

class StoppableInput final : public Module1::InputSource {
public:
    // How long one wait for data lasts before the stop request is looked at.
    static constexpr int kSliceMs = 20;
    // A read that has waited this long with nothing (a named pipe nobody
    // writes yet) is said through `waiting`, once per wait.
    static constexpr int kWaitNoticeMs = 500;

    explicit StoppableInput(const std::atomic<bool>& stop) : stop_(stop) {}
    ~StoppableInput() override { Close(); }
    StoppableInput(const StoppableInput&) = delete;
    StoppableInput& operator=(const StoppableInput&) = delete;

    // Called on the reading thread when a read has waited kWaitNoticeMs.
    void setWaiting(std::function<void()> waiting) { waiting_ = std::move(waiting); }

    int Open(const std::filesystem::path& path) override;
    Result Read(std::uint8_t* buffer, std::size_t size) override;
    int Seek(std::uint64_t offset) override;
    void Close() override;

private:
    const std::atomic<bool>& stop_;
    int fd_ = -1;
    std::function<void()> waiting_;
    int waitedMs_ = 0;  // since the last bytes (or the opening), in slices

};
