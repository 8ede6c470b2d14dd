#include "DecodePass.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <system_error>

DecodePass::DecodePass(Module1::DecoderState& state, QObject* parent) : QObject(parent), state_(state) {
    qRegisterMetaType<PassProgress>();
}

DecodePass::~DecodePass() {
    stop();
    wait();
}

bool DecodePass::start(std::vector<std::string> paths) {
    if (thread_) return false;
    Module1::SetSelectedFiles(state_, std::move(paths));
    files_ = state_.selectedFiles;

    stop_.store(false);
    {
        const std::lock_guard lock(mutex_);
        wanted_.store(false);
        paused_ = false;
        threadDone_ = false;
        standing_ = false;
    }
    lent_ = false;
    unavailable_ = false;
    progress_ = PassProgress{};
    progress_.files = files_.size();
    if (!files_.empty()) progress_.path = QFile::decodeName(QByteArray::fromStdString(files_.front()));

    // From here until Finish() the state belongs to the pass thread.
    state_.stopRequest = &stop_;
    state_.progress = [this](std::size_t file, std::uint64_t bytesRead) { OnBlock(file, bytesRead); };

    const unsigned generation = ++generation_;
    runGeneration_ = generation;
    thread_ = QThread::create([this] { Run(); });
    thread_->setObjectName(QStringLiteral("decode pass"));
    connect(thread_, &QThread::finished, this, [this, generation] {
        if (generation == generation_) Finish();
    });
    thread_->start();
    return true;
}

void DecodePass::stop() { stop_.store(true); }

void DecodePass::wait() {
    if (!thread_) return;
    Release();  // the pass thread may be waiting for this thread
    thread_->wait();
    Finish();
}

void DecodePass::Finish() {
    if (!thread_) return;
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    ++generation_;  // a queued notice of this thread is now stale
    state_.stopRequest = nullptr;
    state_.progress = nullptr;
    lent_ = false;
    unavailable_ = false;
    emit finished();
}

// --- The pass thread ----------------------------------------------------------

void DecodePass::Run() {
    // Sizes first, for the progress figures; a file that can't be looked at
    // counts as empty (the pass records why it can't be read).
    sizeBefore_.assign(files_.size() + 1, 0);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        std::error_code error;
        std::uint64_t size = std::filesystem::file_size(files_[i], error);
        if (error) size = 0;
        sizeBefore_[i + 1] = sizeBefore_[i] + size;
    }
    total_ = sizeBefore_.back();
    lastFile_ = 0;
    lastReport_ = std::chrono::steady_clock::now();
    PassProgress first;
    first.files = files_.size();
    first.total = total_;
    if (!files_.empty()) first.path = QFile::decodeName(QByteArray::fromStdString(files_.front()));
    Report(first);

    Module1::DecodeSelectedFiles(state_);

    const std::lock_guard lock(mutex_);
    threadDone_ = true;
    changed_.notify_all();
}

void DecodePass::OnBlock(std::size_t file, std::uint64_t bytesRead) {
    const auto now = std::chrono::steady_clock::now();
    const std::size_t index = std::min(file, files_.size());
    const std::uint64_t done = sizeBefore_[index] + bytesRead;
    // Reported when the file changes, when it has been read to its end (the
    // pass may then wait a while to open the next one), and regularly.
    if (file != lastFile_ || done == sizeBefore_[std::min(index + 1, files_.size())] ||
        now - lastReport_ >= std::chrono::milliseconds(kReportIntervalMs)) {
        lastFile_ = file;
        lastReport_ = now;
        PassProgress progress;
        progress.file = file;
        progress.files = files_.size();
        if (file < files_.size()) progress.path = QFile::decodeName(QByteArray::fromStdString(files_[file]));
        progress.done = done;
        progress.total = total_;
        Report(progress);
    }

    // Between two blocks nothing is half done: lend the state if asked.
    if (!wanted_.load()) return;
    std::unique_lock lock(mutex_);
    if (!wanted_.load()) return;
    paused_ = true;
    changed_.notify_all();
    if (standing_) {
        // The window asked earlier and gave up waiting: tell it.
        standing_ = false;
        QMetaObject::invokeMethod(
            this,
            [this, generation = runGeneration_] {
                if (generation != generation_ || lent_) return;
                {
                    // Still waiting for this thread? (It may have been
                    // given the state and let go since.)
                    const std::lock_guard lock(mutex_);
                    if (!paused_ || !wanted_.load()) return;
                }
                Lend();
                emit stateLent();
            },
            Qt::QueuedConnection);
    }
    changed_.wait(lock, [this] { return !wanted_.load(); });
    paused_ = false;
}

void DecodePass::Report(const PassProgress& progress) {
    QMetaObject::invokeMethod(
        this,
        [this, progress, generation = runGeneration_] {
            if (generation != generation_) return;  // a late report of a pass that has ended
            progress_ = progress;
            emit progressed(progress);
        },
        Qt::QueuedConnection);
}

// --- Lending the state ------------------------------------------------------

bool DecodePass::borrow(std::chrono::milliseconds timeout) {
    if (!thread_ || lent_) return true;
    std::unique_lock lock(mutex_);
    wanted_.store(true);
    // After a borrow that timed out, don't wait again: the request stands,
    // and stateLent() says when the pass has stopped for it.
    const auto wait = unavailable_ ? std::chrono::milliseconds(0) : timeout;
    if (!changed_.wait_for(lock, wait, [this] { return paused_ || threadDone_; })) {
        standing_ = true;
        unavailable_ = true;
        return false;
    }
    lock.unlock();
    Lend();
    return true;
}

void DecodePass::Lend() {
    lent_ = true;
    unavailable_ = false;
    // Given back once this thread is done with what it is doing now.
    QTimer::singleShot(0, this, [this] { GiveBack(); });
}

void DecodePass::GiveBack() {
    // A lend that wait() ended already is not given back twice: that could
    // cancel a request made since.
    if (lent_) Release();
}

void DecodePass::Release() {
    lent_ = false;
    const std::lock_guard lock(mutex_);
    wanted_.store(false);
    standing_ = false;
    changed_.notify_all();
}
