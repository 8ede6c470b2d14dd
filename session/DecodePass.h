// The open command's decode pass, run on a thread of its own so that the
// window stays responsive while a long selection is decoded.
//
// Owning the state: from start() until finished() the pass thread owns the
// run's DecoderState. Nobody else may read or write it in that time (the
// engine's lists reallocate as they grow), except through borrow(): the
// window asks for the state, the pass thread stops at the end of the block it
// is decoding (the engine reports after every 1 MiB read, when no frame is
// half applied to the state), and lends it to the window's thread until that
// thread returns to its event loop. So a window that repaints its lists
// during a pass waits at most for one block to be decoded, and sees the state
// as it is between two blocks, never half changed.
//
// Stopping: stop() asks the engine to end at the next frame; the pass then
// writes the description index for what it decoded, as it does after every
// file, and ends. The result of a pass that is not stopped is exactly that of
// DecodeSelectedFiles called directly: the thread is the only difference.
//
// The object lives on the window's thread; every public function is called
// there, and the signals arrive there.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Module1.h"

class QThread;

// Where a pass is: the file being read and how many bytes of the selection
// have been decoded. Sizes are taken when the pass starts; a file that grows
// while it is read makes `done` pass `total`, so show min(done, total).
struct PassProgress {
    std::size_t file = 0;   // index in the selection (sorted order)
    std::size_t files = 0;  // files in the selection
    QString path;           // the file being read, as the user would see it
    std::uint64_t done = 0;   // bytes read and decoded, all files so far
    std::uint64_t total = 0;  // the selection's size in bytes
};
Q_DECLARE_METATYPE(PassProgress)

class DecodePass : public QObject {
    Q_OBJECT
public:
    // Progress is reported at most this often (and whenever the file changes).
    static constexpr int kReportIntervalMs = 100;

    // `state` must outlive the pass.
    explicit DecodePass(Module1::DecoderState& state, QObject* parent = nullptr);
    // Stops a running pass and waits for it, as stop() and wait() do.
    ~DecodePass() override;

    // Makes `paths` the selection (SetSelectedFiles) and decodes it on a new
    // thread. Returns false, changing nothing, when a pass is running.
    bool start(std::vector<std::string> paths);
    // From start() until finished() has been emitted.
    bool isRunning() const { return thread_ != nullptr; }
    // Asks the pass to end at the next frame. Returns at once.
    void stop();
    // Blocks until the pass thread has ended, gives back a borrowed state
    // first, then emits finished() if it wasn't yet. Does nothing when idle.
    void wait();

    // Makes the state readable on this thread until control returns to the
    // event loop. True when no pass runs, or when the pass thread has
    // stopped between two blocks within `timeout`. False when it didn't (a
    // read that blocks, say); the request then stands: later calls fail at
    // once, without waiting, until the pass reaches the end of a block, lends
    // the state and emits stateLent(). So a stalled read can't freeze the
    // window, and the window catches up as soon as the pass moves again.
    bool borrow(std::chrono::milliseconds timeout = kDefaultBorrowWait);
    static constexpr std::chrono::milliseconds kDefaultBorrowWait{200};

    // The selection of the running (or last) pass, in the order it is
    // decoded. A copy of the pass's own: readable while the pass runs.
    const std::vector<std::string>& selection() const { return files_; }

    // The last progress reported (zeros before the first report).
    const PassProgress& progress() const { return progress_; }

signals:
    // On the window's thread, at most every kReportIntervalMs while the
    // pass runs, and once when it starts.
    void progressed(const PassProgress& progress);
    // The pass has ended (stopped or not); the state is the window's again.
    void finished();
    // A borrow that failed is now granted: the state may be read on this
    // thread until control returns to the event loop.
    void stateLent();

private:
    void Run();               // the pass thread
    void OnBlock(std::size_t file, std::uint64_t bytesRead);  // the pass thread
    void Report(const PassProgress& progress);                 // the pass thread
    void Lend();
    void GiveBack();
    void Release();
    void Finish();

    Module1::DecoderState& state_;
    QThread* thread_ = nullptr;
    unsigned generation_ = 0;     // window's thread: the pass now running
    unsigned runGeneration_ = 0;  // the same, as the pass thread knows it
    std::atomic<bool> stop_{false};

    // Copies for the pass thread, made before it starts.
    std::vector<std::string> files_;
    std::vector<std::uint64_t> sizeBefore_;  // bytes of the files before file i
    std::uint64_t total_ = 0;
    std::size_t lastFile_ = 0;
    std::chrono::steady_clock::time_point lastReport_;

    // Lending the state (see the top of this file).
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> wanted_{false};  // the window asks for the state
    bool paused_ = false;              // the pass thread waits between blocks
    bool threadDone_ = false;          // the pass thread has let go for good
    bool standing_ = false;            // a borrow timed out; say when it is lent
    bool lent_ = false;                // window's thread: holds the state now
    bool unavailable_ = false;         // window's thread: last borrow timed out

    PassProgress progress_;
};
