#include "DecodingSession.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "FilePaths.h"
#include "FolderLock.h"
#include "KissLink.h"
#include "Merge.h"
#include "Module1.h"
#include "StoppableInput.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(DecodingSession::kReportIntervalMs);
// The description index is rewritten at most this often while a live link
// keeps bringing pictures and descriptions.
constexpr auto kIndexInterval = std::chrono::milliseconds(1000);

}  // namespace

// --- The worker -----------------------------------------------------------------
//
// Owns the DecoderState. Commands wait in a queue; the worker thread takes
// them one by one. What the engine does it hears as the state's listener and
// gathers into a batch, sent to the session's thread at most every
// kReportIntervalMs while work goes on and at the end of every command.

class DecodingSession::Worker final : public Module1::DecodeListener {
public:
    struct Command {
        enum class Kind { Files, Piece, EndStream, DropStream, WriteIndex, SetOutput, Merge, Quit };
        Kind kind = Kind::Quit;
        std::vector<std::string> paths;
        QByteArray bytes;
        std::filesystem::path dir;
        // SetOutput: the old folder's lock, let go once its last lines are
        // written there.
        std::shared_ptr<Module1::FolderLock> released;
        std::uint64_t id = 0;  // a merge's number; a link's (Piece, EndStream, DropStream)
    };

    Worker(DecodingSession* owner, const std::filesystem::path& dir) : owner_(owner) {
        SetOutput(dir);
        state_.listener = this;
        // A recording that gives nothing for a while (a named pipe nobody
        // writes) is said at once, not when it finally comes.
        input_.setWaiting([this] {
            batch_.waitingFor = PathShown(state_.status);
            Flush();
        });
    }

    // --- Any thread (the session's) ---
    void Post(Command command) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(std::move(command));
        }
        wake_.notify_one();
    }
    // Drops the selections still waiting and stops the running pass;
    // returns how many were dropped.
    int StopPasses() {
        const std::lock_guard lock(mutex_);
        const auto isFiles = [](const Command& c) { return c.kind == Command::Kind::Files; };
        const int dropped = static_cast<int>(std::count_if(queue_.begin(), queue_.end(), isFiles));
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), isFiles), queue_.end());
        if (passRunning_) stop_.store(true);
        for (const Command& c : queue_)
            if (c.kind == Command::Kind::Merge) stoppedMerges_.insert(c.id);
        return dropped;
    }
    // Ends merge `id`: at once when it runs, at its turn when it waits.
    void StopMerge(std::uint64_t id) {
        const std::lock_guard lock(mutex_);
        if (runningMerge_ == id) stop_.store(true);
        else stoppedMerges_.insert(id);
    }

    // --- The worker thread ---
    void Run() {
        for (;;) {
            Command command;
            {
                std::unique_lock lock(mutex_);
                while (queue_.empty()) {
                    if (indexDirty_) {
                        const auto due = lastIndexWrite_ + kIndexInterval;
                        if (Clock::now() >= due || wake_.wait_until(lock, due) == std::cv_status::timeout) {
                            if (!queue_.empty()) break;
                            lock.unlock();
                            WriteIndexNow(Module1::IndexWrite::WhenCheap);
                            Flush();
                            lock.lock();
                        }
                    } else {
                        wake_.wait(lock);
                    }
                }
                command = std::move(queue_.front());
                queue_.pop_front();
                if (command.kind == Command::Kind::Files || command.kind == Command::Kind::Merge) passRunning_ = true;
                if (command.kind == Command::Kind::Merge) runningMerge_ = command.id;
            }
            switch (command.kind) {
                case Command::Kind::Files: DecodeFiles(std::move(command.paths)); break;
                case Command::Kind::Piece: DecodePiece(static_cast<int>(command.id), command.bytes); break;
                case Command::Kind::EndStream: EndStream(static_cast<int>(command.id)); break;
                case Command::Kind::DropStream: splitters_.erase(static_cast<int>(command.id)); break;
                case Command::Kind::WriteIndex: WriteIndexNow(); break;
                case Command::Kind::SetOutput: SetOutput(command.dir); break;
                case Command::Kind::Merge: Merge(command.id, std::move(command.paths), command.dir); break;
                case Command::Kind::Quit:
                    if (indexDirty_) WriteIndexNow();
                    Flush();
                    return;
            }
            // The end of a command: say what it did. Pieces of a live link
            // come quickly one after another: a batch at most every
            // interval while more wait.
            bool more;
            {
                const std::lock_guard lock(mutex_);
                more = !queue_.empty() && queue_.front().kind == Command::Kind::Piece;
            }
            if (command.kind != Command::Kind::Piece || !more) {
                Flush();
            } else {
                MaybeFlush();
            }
            QMetaObject::invokeMethod(owner_, [owner = owner_] { owner->OnCommandDone(); }, Qt::QueuedConnection);
        }
    }

    // --- DecodeListener (the worker thread, inside the decoding) ---
    void FrameRead(Module1::FrameKind) override {
        if (liveLink_) ++Counts().frames;
    }
    void IconWritten(std::size_t index, std::string_view name, std::int64_t time, bool written,
                     std::size_t missingBytes) override {
        AddPicture(PictureReport::Kind::Icon, index, name, time, {}, written, missingBytes);
    }
    // What is under way the engine tells when the batch is sent (Flush).
    void ChunkStored(std::string_view, int, int, std::span<const std::uint8_t>) override {
        underWayChanged_ = true;
        underWayLink_ = liveLink_;
    }
    void ThumbnailWritten(std::size_t index, std::string_view name, std::span<const int> missing, std::int64_t time,
                          bool written) override {
        // The engine has ended the thumbnail's time under way already, so the
        // picture and that end travel in the same report (adding may send it).
        if (written) underWayChanged_ = true;
        AddPicture(PictureReport::Kind::Thumbnail, index, name, time, missing, written);
        if (liveLink_) indexDirty_ = true;
    }
    // Another link's copy went into thumbnail `index`'s file: the entry
    // is reported again with what the file holds now.
    void ThumbnailCopied(std::size_t index, std::string_view name, std::span<const int> missing,
                         bool written) override {
        if (written) underWayChanged_ = true;
        AddPicture(PictureReport::Kind::Thumbnail, index, name, Module1::kNoTime, missing, written, 0, true);
    }
    void IconCopied(std::size_t) override {
        if (liveLink_) ++Counts().pictures;
    }
    void ChunkConflict(std::size_t index, std::string_view name, int chunk,
                       std::span<const std::uint32_t> votes) override {
        batch_.conflicts.push_back({index, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), chunk,
                                    std::vector<std::uint32_t>(votes.begin(), votes.end())});
    }
    void DescriptionAdded(std::size_t index, std::string_view text) override {
        batch_.descriptions.push_back(
            {index, QByteArray(text.data(), static_cast<qsizetype>(text.size()))});
        if (liveLink_) indexDirty_ = true;
        MaybeFlush();
    }
    void RecordingRead(std::string_view path, const Module1::RecordingFacts& facts) override {
        batch_.recordings.push_back({PathShown(path), facts});
    }
    void Failed(const Module1::DecodeFailure& failure) override {
        if (Module1::KeptInFull(failuresKept_)) {
            ++failuresKept_;
            batch_.failures.push_back({PathShown(failure.path), QString::fromLocal8Bit(failure.reason)});
        } else {
            ++batch_.moreFailures;
        }
    }

private:
    void SetOutput(const std::filesystem::path& dir) {
        if (indexDirty_) WriteIndexNow();  // lines still owed to the folder left
        state_.outputDir = dir;
        folderText_ = PathText(dir);
        if (!folderText_.endsWith(QLatin1Char('/'))) folderText_ += QLatin1Char('/');
    }

    void AddPicture(PictureReport::Kind kind, std::size_t index, std::string_view name, std::int64_t time,
                    std::span<const int> missing, bool written, std::size_t missingBytes = 0, bool copy = false) {
        PictureReport& p = batch_.pictures.emplace_back();
        p.kind = kind;
        p.index = index;
        p.name = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        p.path = folderText_ + p.name;
        p.time = time;
        p.missing.assign(missing.begin(), missing.end());
        p.written = written;
        p.missingBytes = missingBytes;
        p.copy = copy;
        p.link = liveLink_;
        if (liveLink_) ++Counts().pictures;
        MaybeFlush();
    }

    // --- An open command's pass ---
    void DecodeFiles(std::vector<std::string> paths) {
        Module1::SetSelectedFiles(state_, std::move(paths));
        const std::vector<std::string>& files = state_.selectedFiles;
        // Sizes first, for the progress figures; a file that can't be looked
        // at counts as empty (the pass says why it can't be read).
        sizeBefore_.assign(files.size() + 1, 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::error_code error;
            std::uint64_t size = std::filesystem::file_size(files[i], error);
            if (error) size = 0;
            sizeBefore_[i + 1] = sizeBefore_[i] + size;
        }
        failuresKept_ = 0;
        PassReport& pass = pass_;
        pass = PassReport{};
        pass.files = files.size();
        pass.total = sizeBefore_.back();
        pass.running = true;
        if (!files.empty()) pass.path = PathShown(files.front());
        batch_.pass = pass;
        if (!files.empty()) batch_.status = pass.path;
        Flush();

        state_.stopRequest = &stop_;
        state_.input = &input_;
        state_.progress = [this](std::size_t file, std::uint64_t bytesRead) { OnBlock(file, bytesRead); };
        Module1::DecodeSelectedFiles(state_);
        state_.progress = nullptr;
        state_.input = nullptr;
        state_.stopRequest = nullptr;

        bool stopped;
        {
            const std::lock_guard lock(mutex_);
            stopped = stop_.exchange(false);
            passRunning_ = false;
        }
        pass.running = false;
        pass.stopped = stopped;
        batch_.pass = pass;
        batch_.status = PathShown(state_.status);
        batch_.indexWritten = !files.empty();
        Flush();
        QMetaObject::invokeMethod(owner_, [owner = owner_] { owner->OnPassEnded(); }, Qt::QueuedConnection);
    }

    void OnBlock(std::size_t file, std::uint64_t bytesRead) {
        const std::vector<std::string>& files = state_.selectedFiles;
        const std::size_t index = std::min(file, files.size());
        const bool newFile = file != pass_.file || pass_.path.isEmpty();
        pass_.done = sizeBefore_[index] + bytesRead;
        if (newFile) {
            pass_.file = file;
            if (file < files.size()) {
                pass_.path = PathShown(files[file]);
                batch_.status = pass_.path;
            }
        }
        batch_.pass = pass_;
        if (newFile) {
            Flush();
        } else {
            MaybeFlush();
        }
    }

    // --- A merge ---
    void Merge(std::uint64_t id, std::vector<std::string> recordings, const std::filesystem::path& folder) {
        bool skip;
        {
            const std::lock_guard lock(mutex_);
            skip = stoppedMerges_.erase(id) > 0;
        }
        MergeProgress progress;
        progress.id = id;
        auto result = std::make_shared<Module1::merge::MergeResult>();
        bool refused = false;  // another program writes the folder
        if (!skip) {
            batch_.merge = progress;
            Flush();
            Module1::FolderSink sink(folder);
            // One writer per folder, as for a pass; and what a killed program
            // left there goes first.
            // (The run's own output folder is this program's already.)
            Module1::FolderLock folderLock;
            const bool ours = folder == state_.outputDir;
            refused = !ours && folderLock.Take(folder) == EWOULDBLOCK;
            if (refused) {
                result->failures.push_back({folder.string(), std::string(Module1::kFolderInUse)});
                result->failureCount = 1;
            } else {
                sink.RemoveLeftovers();
            }
            Module1::merge::MergeOptions options;
            options.stopRequest = &stop_;
            options.input = &input_;
            options.progress = [&](int stage, std::uint64_t done, std::uint64_t total) {
                const bool newStage = stage != progress.stage;
                progress.stage = stage;
                progress.done = done;
                progress.total = total;
                batch_.merge = progress;
                if (newStage || done == total) Flush();
                else MaybeFlush();
            };
            if (!refused) *result = Module1::merge::MergeRecordings(std::move(recordings), sink, options);
        }
        {
            const std::lock_guard lock(mutex_);
            progress.stopped = stop_.exchange(false) || skip;
            passRunning_ = false;
            runningMerge_ = 0;
        }
        progress.running = false;
        progress.result = std::move(result);
        batch_.merge = std::move(progress);
        Flush();
    }

    // --- A live link's bytes ---
    // Each link is a stream of its own (Module1::LiveStream), kept until
    // the link is detached.
    Module1::FrameSplitter& Splitter(int link) {
        auto& splitter = splitters_[link];
        if (!splitter) splitter = std::make_unique<Module1::FrameSplitter>(state_, Module1::FrameSplitter::Stream::Live);
        return *splitter;
    }
    LiveCounts& Counts() {
        for (LiveCounts& c : liveCounts_)
            if (c.link == liveLink_) return c;
        return liveCounts_.emplace_back(LiveCounts{liveLink_, 0, 0, 0});
    }

    void DecodePiece(int link, const QByteArray& bytes) {
        Module1::FrameSplitter& splitter = Splitter(link);
        liveLink_ = link;
        splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                static_cast<std::size_t>(bytes.size())));
        Counts().bytes += bytes.size();
        liveLink_ = 0;
        if (indexDirty_ && Clock::now() - lastIndexWrite_ >= kIndexInterval) {
            WriteIndexNow(Module1::IndexWrite::WhenCheap);
        }
    }

    // The connection's stream has ended: a frame it left open is decoded
    // with what arrived, as at the end of a recording, and the index written.
    void EndStream(int link) {
        if (const auto it = splitters_.find(link); it != splitters_.end()) {
            liveLink_ = link;
            it->second->Finish();
            liveLink_ = 0;
        }
        WriteIndexNow();
    }

    // During a live session the index is kept fresh (WhenCheap: a whole
    // rewrite waits while one was made a moment ago); a command, the end of
    // the stream and stopping write it up to date.
    void WriteIndexNow(Module1::IndexWrite when = Module1::IndexWrite::Now) {
        Module1::WriteDescriptionIndex(state_, when);
        lastIndexWrite_ = Clock::now();
        indexDirty_ = Module1::DescriptionIndexDeferred(state_);
        if (!indexDirty_) batch_.indexWritten = true;
    }

    // --- Reports ---
    void MaybeFlush() {
        if (Clock::now() - lastFlush_ >= kReportInterval) Flush();
    }

    void Flush() {
        lastFlush_ = Clock::now();
        if (underWayChanged_) {
            underWayChanged_ = false;
            // The thumbnail under way where the last chunk went: a link's,
            // or the recordings'.
            const auto it = splitters_.find(underWayLink_);
            const Module1::UnderWayThumbnail now =
                Module1::UnderWay(it != splitters_.end() ? it->second->live()->assembly : state_);
            ThumbnailUnderWay& u = batch_.underWay.emplace();
            u.active = now.active;
            u.link = it != splitters_.end() ? underWayLink_ : 0;
            if (now.active) {
                u.identifier = QString::fromLatin1(now.identifier.data(), static_cast<qsizetype>(now.identifier.size()));
                u.name = QString::fromLatin1(now.name.data(), static_cast<qsizetype>(now.name.size()));
                u.mark = now.mark;
                u.received.assign(Module1::kChunkSlots + 1, false);
                for (int n = 1; n <= Module1::kChunkSlots; ++n) u.received[n] = now.received[static_cast<std::size_t>(n)];
                u.prefix = QByteArray(reinterpret_cast<const char*>(now.prefix.data()),
                                      static_cast<qsizetype>(now.prefix.size()));
            }
        }
        const bool empty = batch_.pictures.empty() && batch_.descriptions.empty() && !batch_.underWay &&
                           !batch_.pass && !batch_.link && batch_.conflicts.empty() && batch_.failures.empty() &&
                           batch_.moreFailures == 0 &&
                           batch_.status.isEmpty() && !batch_.indexWritten && batch_.waitingFor.isEmpty() &&
                           !batch_.merge && batch_.recordings.empty();
        if (empty && liveCounts_.empty()) return;
        QMetaObject::invokeMethod(
            owner_,
            [owner = owner_, report = std::move(batch_), live = std::move(liveCounts_)]() mutable {
                owner->Deliver(std::move(report), std::move(live));
            },
            Qt::QueuedConnection);
        batch_ = RunReport{};
        liveCounts_.clear();
    }

    DecodingSession* const owner_;
    Module1::DecoderState state_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_;
    bool passRunning_ = false;
    std::atomic<bool> stop_{false};
    StoppableInput input_{stop_};
    std::uint64_t runningMerge_ = 0;            // the merge under way, 0 for none
    std::unordered_set<std::uint64_t> stoppedMerges_;  // merges stopped before their turn

    // The batch being gathered.
    RunReport batch_;
    Clock::time_point lastFlush_{};
    QString folderText_;
    std::size_t failuresKept_ = 0;

    // The running pass.
    PassReport pass_;
    std::vector<std::uint64_t> sizeBefore_;

    // A chunk was stored or a thumbnail written since the last report: the
    // next one says what is under way, and where (a link's number, 0 for
    // the recordings).
    bool underWayChanged_ = false;
    int underWayLink_ = 0;

    // Live bytes: a splitter per link.
    std::map<int, std::unique_ptr<Module1::FrameSplitter>> splitters_;
    int liveLink_ = 0;  // the link whose bytes the engine decodes now, 0 for none
    std::vector<LiveCounts> liveCounts_;  // bytes, frames and pictures per link since the last report
    bool indexDirty_ = false;
    Clock::time_point lastIndexWrite_{};
};

QString RecordingReport::Verdict() const {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return QString::fromStdString(Module1::RecordingVerdict(facts, path.mid(slash + 1).toStdString()));
}

// --- The session's side ---------------------------------------------------------

DecodingSession::DecodingSession(const std::filesystem::path& outputDir, QObject* parent)
    : QObject(parent), outputDir_(outputDir), worker_(std::make_unique<Worker>(this, outputDir)) {
    qRegisterMetaType<RunReport>();
    thread_ = QThread::create([worker = worker_.get()] { worker->Run(); });
    thread_->setObjectName(QStringLiteral("decoding"));
    thread_->start();
}

DecodingSession::~DecodingSession() {
    blockSignals(true);  // whoever listened may be half gone by now
    stop();
    detachLinks();
    worker_->Post({Worker::Command::Kind::Quit, {}, {}, {}, {}});  // not counted: nobody hears of it
    thread_->wait();
    delete thread_;
}

void DecodingSession::setOutputDirectory(const std::filesystem::path& outputDir) {
    outputDir_ = outputDir;
    ++posted_;
    worker_->Post({Worker::Command::Kind::SetOutput, {}, {}, outputDir,
                   std::make_shared<Module1::FolderLock>(std::move(folderLock_))});
    for (const int id : attached_) links_[id]->setRecordingFolder(PathText(outputDir));
}

std::filesystem::path DecodingSession::outputDirectory() const { return outputDir_; }

bool DecodingSession::ClaimFolder() {
    // A folder that can't be opened is not taken by anyone: the pass or the
    // link says what keeps it from writing there.
    if (folderLock_.Take(outputDir_) != EWOULDBLOCK) return true;
    RunReport report;
    report.failures.push_back({PathShown(outputDir_.native()),
                               QString::fromUtf8(Module1::kFolderInUse.data(),
                                                 static_cast<qsizetype>(Module1::kFolderInUse.size()))});
    emit reported(report);
    return false;
}

void DecodingSession::decodeFiles(std::vector<std::string> paths) {
    if (!ClaimFolder()) {
        // Nothing to carry out; said after the caller has gone on, as a
        // pass's end is.
        QMetaObject::invokeMethod(this, [this] { emit passFinished(); }, Qt::QueuedConnection);
        return;
    }
    ++passesWaiting_;
    Post(static_cast<int>(Worker::Command::Kind::Files), std::move(paths));
}

std::uint64_t DecodingSession::mergeRecordings(std::vector<std::string> recordings, std::filesystem::path folder) {
    const std::uint64_t id = ++merges_;
    Post(static_cast<int>(Worker::Command::Kind::Merge), std::move(recordings), {}, std::move(folder), id);
    return id;
}

void DecodingSession::stopMerge(std::uint64_t id) { worker_->StopMerge(id); }

void DecodingSession::writeIndex() { Post(static_cast<int>(Worker::Command::Kind::WriteIndex)); }

void DecodingSession::Post(int kind, std::vector<std::string> paths, QByteArray bytes, std::filesystem::path dir,
                           std::uint64_t id) {
    ++posted_;
    worker_->Post(
        {static_cast<Worker::Command::Kind>(kind), std::move(paths), std::move(bytes), std::move(dir), {}, id});
}

void DecodingSession::OnCommandDone() {
    ++done_;
    if (done_ == posted_) emit idle();
}

void DecodingSession::stop() {
    const int dropped = worker_->StopPasses();
    passesWaiting_ -= dropped;
    done_ += static_cast<std::uint64_t>(dropped);
    if (dropped > 0 && done_ == posted_) emit idle();
}

bool DecodingSession::busy() const { return passesWaiting_ > 0; }

KissLink* DecodingSession::link(int id) const {
    const auto it = links_.find(id);
    return it == links_.end() ? nullptr : it->second.get();
}

std::vector<int> DecodingSession::links() const { return attached_; }

int DecodingSession::attachLink(std::unique_ptr<KissLink> link) {
    if (!link) return 0;
    const int id = ++linksMade_;
    KissLink* l = link.get();
    links_[id] = std::move(link);
    if (!ClaimFolder()) {
        // Kept readable, as a detached link is; it never starts.
        QMetaObject::invokeMethod(this, [this, id] { emit linkEnded(id); }, Qt::QueuedConnection);
        return id;
    }
    attached_.push_back(id);
    l->setRecordingFolder(PathText(outputDir_));
    SetWaiting();
    connect(l, &KissLink::received, this, [this, id](const QByteArray& piece) { OnPiece(id, piece); });
    connect(l, &KissLink::streamEnded, this,
            [this, id] { Post(static_cast<int>(Worker::Command::Kind::EndStream), {}, {}, {}, static_cast<std::uint64_t>(id)); });
    connect(l, &KissLink::changed, this, [this, id] { OnLinkChanged(id); });
    connect(l, &KissLink::writeFailed, this,
            [this, id](const QString& path, const QString& reason) { OnLinkWriteFailed(id, path, reason); });
    connect(l, &KissLink::ended, this, [this, id] { emit linkEnded(id); });
    if (!l->isActive()) l->start();
    return id;
}

void DecodingSession::detachLink(int id) {
    const auto at = std::find(attached_.begin(), attached_.end(), id);
    if (at == attached_.end()) return;
    attached_.erase(at);
    KissLink* l = links_[id].get();
    // Its last bytes and the end of its stream go to the worker before it
    // goes (stop() emits them); then its stream is let go.
    l->stop();
    l->disconnect(this);
    Post(static_cast<int>(Worker::Command::Kind::DropStream), {}, {}, {}, static_cast<std::uint64_t>(id));
    SetWaiting();  // the others' shares grow
}

void DecodingSession::detachLinks() {
    for (const int id : std::vector<int>(attached_)) detachLink(id);
}

// Each attached link has an equal share of the wait limit: the bytes it has
// waiting count as many times over as there are links. With one limit for
// all, the link that happens to read first after the worker caught up
// would take it all again each time, and the others would wait until it
// ended: their streams would fall behind by as much as the worker is slow
// (two links fed at loopback speed, all of one stream before the other),
// too far for copies to be told (StreamCopies.h).
void DecodingSession::SetWaiting() {
    const auto links = static_cast<qint64>(attached_.size());
    for (const int id : attached_) links_[id]->setWaiting(waiting_[id] * links);
}

LinkReport DecodingSession::ReportOf(int id) const {
    LinkReport report = links_.at(id)->report();
    report.id = id;
    return report;
}

void DecodingSession::OnPiece(int id, const QByteArray& piece) {
    waiting_[id] += piece.size();
    SetWaiting();
    Post(static_cast<int>(Worker::Command::Kind::Piece), {}, piece, {}, static_cast<std::uint64_t>(id));
}

void DecodingSession::OnLinkChanged(int id) {
    RunReport report;
    report.link = ReportOf(id);
    emit reported(report);
}

void DecodingSession::OnLinkWriteFailed(int id, const QString& path, const QString& reason) {
    RunReport report;
    report.failures.push_back({PathShown(path), reason});
    report.link = ReportOf(id);
    emit reported(report);
}

void DecodingSession::Deliver(RunReport report, std::vector<LiveCounts> live) {
    qint64 drained = 0;
    for (const LiveCounts& c : live) {
        waiting_[c.link] -= c.bytes;
        drained += c.bytes;
    }
    if (drained > 0) SetWaiting();
    // Each link whose bytes gave frames or pictures says so: the first in
    // this report, any other in one of its own after it.
    std::vector<RunReport> more;
    for (const LiveCounts& c : live) {
        KissLink* l = link(c.link);
        if (!l || (c.frames == 0 && c.pictures == 0)) continue;  // bytes only: nothing to tell
        l->addDecoded(c.frames, c.pictures);
        const LinkReport now = ReportOf(c.link);
        if (!report.link) {
            report.link = now;
        } else {
            RunReport& r = more.emplace_back();
            r.link = now;
        }
    }
    emit reported(report);
    for (const RunReport& r : more) emit reported(r);
}

void DecodingSession::OnPassEnded() {
    if (passesWaiting_ > 0) --passesWaiting_;
    emit passFinished();
}
