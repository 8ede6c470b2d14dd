// The one owner of a run's decoding.
//
// It holds the run's DecoderState on a worker thread of its own and carries
// out commands one after another in the order they were given: decode a
// selection of files, attach or detach live links (several at once), write
// the index now, stop. What the engine does it hears through a DecodeListener, and passes
// on, gathered into RunReport batches, through reported(). Nobody else holds
// a reference into the state: the window and kss-decode know only what they
// were told.
//
// Order, as between two open commands: icon numbers, the chunk store, the
// mark, the lists and the index carry over from command to command. Bytes a
// live link receives while a pass runs are recorded at once by the link
// (which lives on the caller's thread) and decoded after the pass, in order.
//
// Several links: each link's bytes are a stream of its own, with a
// thumbnail assembly of its own, decoded as they come, interleaved with the
// others' (Module1::LiveStream). A picture two links hear at once (two
// stations, one pass) is one picture: listed and written once, each copy
// of a thumbnail filling the gaps of the others in its file.
//
// A merge of recordings (mergeRecordings) is a command too, run by the
// engine's merge on the same worker and read through the same stoppable
// input; no window merges on a thread of its own.
//
// Stopping: stop() ends a running pass at the next frame (within about
// 100 ms even when a read never returns, a FIFO with no writer say), writes
// the index for what was decoded and drops the commands still waiting. The
// destructor stops, detaches every link and ends the worker.
//
// One writer per output folder: the session takes its output folder
// (Module1::FolderLock) before a pass or a link writes there. When another
// program holds it, the pass or the link does not start: a failure says so
// (Module1::kFolderInUse), then passFinished() or linkEnded() as usual.
//
// Every public function is called on the thread that made the object;
// reported() arrives there.
//
// THIS HEADER IS THE AGREED SHAPE; the implementation may add to it.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FolderLock.h"
#include "RunReport.h"

class KissLink;

class DecodingSession : public QObject {
    Q_OBJECT
public:
    // Batches are sent at most this often while work goes on, and at the
    // end of every command.
    static constexpr int kReportIntervalMs = 50;

    explicit DecodingSession(const std::filesystem::path& outputDir, QObject* parent = nullptr);
    ~DecodingSession() override;

    // Where the files go, from the next command on.
    void setOutputDirectory(const std::filesystem::path& outputDir);
    std::filesystem::path outputDirectory() const;

    // Commands, carried out in order.
    // Decodes `paths` as one selection, sorted as the open command sorts.
    void decodeFiles(std::vector<std::string> paths);
    // Starts following `link` (the session takes it over) beside the links
    // attached already; its bytes are recorded at once and decoded in turn.
    // Returns its number (1, 2, ...), which its reports (LinkReport::id)
    // and linkEnded() carry.
    int attachLink(std::unique_ptr<KissLink> link);
    // Ends live link `id`: decodes what it received, finishes its open
    // frame, closes its recording and writes the index. The link object
    // stays readable (its statistics) while the session lives.
    void detachLink(int id);
    // Ends every live link.
    void detachLinks();
    // Merges `recordings` into `folder` (which exists) with the engine's
    // merge, on the worker in turn with the other commands, reading them as
    // stoppably as an open command. The merge takes them in the open
    // command's order. Its reports (RunReport::merge) carry the number this
    // returns, progress while it runs and the result at its end.
    std::uint64_t mergeRecordings(std::vector<std::string> recordings, std::filesystem::path folder);
    // Ends merge `id`, running or waiting: it writes nothing more and
    // reports its end at once (stopped).
    void stopMerge(std::uint64_t id);
    // Brings the description index up to date.
    void writeIndex();
    // Ends a running pass or merge at the next frame and drops waiting
    // selections (waiting merges end, stopped, when their turn comes); the
    // links go on.
    void stop();

    bool busy() const;          // a pass runs or waits
    bool isIdle() const { return posted_ == done_; }  // see idle()
    KissLink* link(int id) const;  // link `id`, attached or detached; null when unknown
    std::vector<int> links() const;  // the attached links, in the order they came

signals:
    void reported(const RunReport& report);
    // A pass (one decodeFiles command) ended, stopped or not.
    void passFinished();
    // Link `id` ended for good (stopped, or closed without retry).
    void linkEnded(int id);
    // Every command given so far has been carried out and reported (live
    // bytes handed over included).
    void idle();

private:
    class Worker;

    struct LiveCounts {
        int link = 0;
        qint64 bytes = 0;  // decoded
        std::uint64_t frames = 0;
        std::uint64_t pictures = 0;
    };
    void OnPiece(int id, const QByteArray& piece);
    void OnLinkChanged(int id);
    void OnLinkWriteFailed(int id, const QString& path, const QString& reason);
    void Deliver(RunReport report, std::vector<LiveCounts> live);
    void SetWaiting();
    // Link `id`'s state, with its number.
    LinkReport ReportOf(int id) const;
    void OnPassEnded();
    void Post(int kind, std::vector<std::string> paths = {}, QByteArray bytes = {},
              std::filesystem::path dir = {}, std::uint64_t id = 0);
    void OnCommandDone();
    bool ClaimFolder();

    std::filesystem::path outputDir_;
    Module1::FolderLock folderLock_;  // held from the first pass or link into outputDir_
    std::unique_ptr<Worker> worker_;
    class QThread* thread_ = nullptr;
    // The links by number, attached and detached: what the worker still
    // decodes of a detached one counts for it, and its statistics stay
    // readable.
    std::map<int, std::unique_ptr<KissLink>> links_;
    std::vector<int> attached_;  // in the order they came
    int linksMade_ = 0;
    int passesWaiting_ = 0;  // decodeFiles commands not yet finished
    std::map<int, qint64> waiting_;  // per link: bytes handed to the worker, not yet decoded
    std::uint64_t posted_ = 0;  // commands given
    std::uint64_t done_ = 0;    // ... and carried out
    std::uint64_t merges_ = 0;  // merges given: the last one's number
};
