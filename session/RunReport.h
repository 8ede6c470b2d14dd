// What the run's decoding reports to whoever listens (the window, the
// gallery, kss-decode): typed changes, gathered into batches so that a pass
// that writes a hundred thousand pictures sends a few hundred reports, not a
// hundred thousand signals.
//
// Listeners keep their own copies (models, lists) and never read the
// engine's state. Everything in a batch happened in the order given, and
// batches arrive in order.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DecodeEvents.h"

namespace Module1::merge {
struct MergeResult;
}

// One picture the run listed (and tried to write).
struct PictureReport {
    enum class Kind : std::uint8_t { Icon, Thumbnail };
    Kind kind = Kind::Icon;
    std::size_t index = 0;     // position in its list (icons, thumbnails), from 0
    QString name;              // "icon_<n>.bmp" or "thumb_<id>.jpg"
    QString path;              // the file in the output folder
    std::int64_t time = 0;     // ms since 1970 UTC; Module1::kNoTime when unknown
    std::vector<int> missing;  // chunks a thumbnail lacked, lowest first
    bool written = true;       // false when its file could not be written
    std::size_t missingBytes = 0;  // bytes an icon's frame lacked, written as zeros
    // Another live link's copy of thumbnail `index`, listed before, went
    // into its file: the same entry and file, `missing` and `written` as
    // they are now; `time` is kNoTime (the entry keeps its own).
    bool copy = false;
    int link = 0;  // the live link that heard it (LinkReport::id), 0 for a recording
};

// One recording a pass read to its end, and what it held: the reader's
// counts, for saying that a file gave nothing or is no KISS stream
// (Module1::RecordingVerdict words it).
struct RecordingReport {
    QString path;  // as shown (PathShown)
    Module1::RecordingFacts facts;

    // What a window says of it, the recording named by its file name (a
    // status line is short); empty when it is no news.
    QString Verdict() const;
};

// Copies of a thumbnail disagreed on a chunk's bytes when copy `index` (its
// place in the thumbnail list) was merged into the file: how many copies
// carried each version, the one the file keeps first.
struct ConflictReport {
    std::size_t index = 0;
    QString name;
    int chunk = 0;
    std::vector<std::uint32_t> votes;
};

// One description the run added; it pairs with thumbnail `index`.
struct DescriptionReport {
    std::size_t index = 0;
    QByteArray text;  // the bytes as received (up to the first zero)
};

// The thumbnail being assembled now: the chunks received since the last
// thumbnail was written. `prefix` is the part of the JPEG file that can be
// known: the chunks from `mark` down to the first one not received, 200
// bytes each, so a view can draw the rows it decodes.
struct ThumbnailUnderWay {
    QString identifier;         // of the last chunk stored
    QString name;               // the file it will be written as ("thumb_<identifier>.jpg")
    int mark = 1;               // highest chunk number seen: the chunk count
    std::vector<bool> received; // received[n] for n in 0..200 (0 and 1 unused until chunk 1)
    QByteArray prefix;          // chunk mark, mark-1, ... down to the first gap
    bool active = false;        // false: none under way (after a thumbnail was written)
    int link = 0;               // the live link assembling it (LinkReport::id), 0 for the recordings
};

// Where an open command's pass is.
struct PassReport {
    std::size_t file = 0;      // index in the selection (sorted order)
    std::size_t files = 0;     // files in the selection
    QString path;              // the file being read, as shown (PathShown)
    std::uint64_t done = 0;    // bytes read and decoded, all files so far
    std::uint64_t total = 0;   // the selection's size in bytes at the start
    bool running = false;      // false in the last report of a pass
    bool stopped = false;      // the pass was stopped before its end
};

// A live link's state.
struct LinkReport {
    int id = 0;                // the session's number for it (DecodingSession::attachLink)
    enum class Phase : std::uint8_t { Idle, Connecting, Connected, Waiting };
    Phase phase = Phase::Idle;
    QString peer;              // "127.0.0.1:8001" or "/dev/ttyUSB0 at 9600 baud"
    QString recordingPath;     // this connection's recording
    QString lastError;         // why the last connection ended, if it did
    std::int64_t nextTryMs = 0;  // when the next try is (ms since 1970 UTC), when Waiting
    std::uint64_t bytes = 0;   // bytes received (and recorded) this session
    std::uint64_t frames = 0;  // frames decoded from them
    std::uint64_t pictures = 0;
    int connections = 0;
    std::int64_t quietMs = 0;  // how long nothing has arrived, when that is news
};

struct FailureReport {
    QString path;    // the file, as the user would see it (PathShown: one line, odd bytes as \xE9)
    QString reason;  // the system's own words

    // "path: reason", how a failure is said on a line of its own.
    QString Line() const { return path + QStringLiteral(": ") + reason; }
};

// A merge the session runs (DecodingSession::mergeRecordings): how far it
// is, and once it ended, what it did.
struct MergeProgress {
    std::uint64_t id = 0;        // the number mergeRecordings gave it
    int stage = 0;               // 0 reading the recordings (bytes), 1 writing thumbnails
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool running = true;
    bool stopped = false;        // it was stopped before its end
    std::shared_ptr<const Module1::merge::MergeResult> result;  // once it ended
};

// One batch.
struct RunReport {
    std::vector<PictureReport> pictures;          // in the order they were listed
    std::vector<DescriptionReport> descriptions;  // in the order they arrived
    std::optional<ThumbnailUnderWay> underWay;    // the latest, when it changed
    std::optional<PassReport> pass;               // the latest, when it changed
    std::optional<LinkReport> link;               // one link's latest, when it changed
    std::vector<RecordingReport> recordings;      // recordings read to their end, in order
    std::vector<ConflictReport> conflicts;        // in the order they arose
    std::vector<FailureReport> failures;
    std::uint64_t moreFailures = 0;               // failures counted but not kept in full
    QString status;                               // the state's status text (shown), when it changed
    QString waitingFor;                           // a recording that gives no data yet (shown), once per wait
    bool indexWritten = false;                    // the description index was brought up to date
    std::optional<MergeProgress> merge;           // the latest of a merge, when it changed
};

Q_DECLARE_METATYPE(RunReport)
