// A live session with a TNC that offers its received frames as KISS over
// TCP (a hardware TNC's network port, a software TNC, an SDR decoder).
//
// The session connects to HOST:PORT and hands every piece of bytes it
// receives to the engine's FrameSplitter, over the run's one DecoderState:
// icon numbers, the chunk store, the mark, the lists and the description
// index carry over between live sessions and open commands exactly as
// between two open commands. Every byte received is also appended, unchanged,
// to a recording in the output folder, one per connection, so that decoding
// that recording later gives the same files and lists: the proof that
// nothing was lost or decoded differently.
//
// The description index is rewritten when a frame added a description or
// completed a thumbnail, at most once a second while frames keep coming, and
// at every disconnect and when the session ends. A dropped or refused
// connection is tried again after 1 s, 2 s, 4 s, ... up to 60 s when retrying
// is on; otherwise the session ends with the connection.
//
// Holding: the DecoderState serves one user at a time. While another user
// (an open-command pass on another thread) has it, hold() the session: bytes
// are still received and recorded at once, but they reach the engine only
// after release(), in the order they came. The session never touches the
// state while held. Memory for held bytes is bounded: past a limit the
// session stops reading the socket, and TCP makes the peer wait.
//
// Everything runs on the thread that owns the object, driven by its event
// loop; nothing here blocks.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>

#include "Module1.h"

class QTcpSocket;

// What a session has received since start(), over all its connections.
struct TncSessionStats {
    std::uint64_t bytes = 0;     // bytes received (and recorded)
    std::uint64_t frames = 0;    // KISS frames received, of every kind
    std::uint64_t pictures = 0;  // icons and thumbnails completed
    int connections = 0;         // connections made
};

class TncSession : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        Idle,        // not started, or ended
        Connecting,  // looking up the host and connecting
        Connected,   // receiving
        Waiting,     // disconnected; the next try is at nextTry()
    };
    Q_ENUM(Phase)

    // Waits between tries: the first is 1 s, each next one twice as long,
    // never more than 60 s. Once a connection is made they start again at 1 s.
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 60000;
    // A connect that gets no answer in this time counts as failed.
    static constexpr int kConnectTimeoutMs = 15000;
    // The index is rewritten at most this often while frames keep coming.
    static constexpr int kIndexIntervalMs = 1000;
    // Held bytes kept in memory before the socket is no longer read.
    static constexpr qint64 kMaxHeldBytes = 64 * 1024 * 1024;

    // `state` must outlive the session; its outputDir is where the
    // recordings go (and where the engine writes the pictures).
    explicit TncSession(Module1::DecoderState& state, QObject* parent = nullptr);
    // Ends the session as stop() does. If it is still held then, the held
    // bytes are not decoded (they are in the recording).
    ~TncSession() override;

    // Settings, used from the next start().
    // Keep reconnecting after a refused or dropped connection until stop().
    void setRetry(bool retry);
    bool retry() const { return retry_; }
    // The recording's file name for the first connection; later connections
    // of the same session get "-2", "-3", ... before the extension. Empty:
    // "live-<UTC date and time>.kss" in the output folder for each.
    void setRecordingFile(const QString& path);
    // How many held bytes wait in memory before the socket is left unread
    // (default kMaxHeldBytes).
    void setHoldLimit(qint64 bytes) { holdLimit_ = bytes; }

    // Connects to host:port and starts receiving. A session already running
    // is stopped first.
    void start(const QString& host, quint16 port);
    // Ends the session: closes the connection, decodes the frame left open,
    // flushes and closes the recording and rewrites the index. Emits
    // disconnected() (when connected) and ended(). Does nothing when idle.
    void stop();

    // See "Holding" above. Holds do not nest: one release() ends the hold.
    void hold();
    void release();
    bool isHeld() const { return held_; }

    Phase phase() const { return phase_; }
    bool isActive() const { return phase_ != Phase::Idle; }
    QString host() const { return host_; }
    quint16 port() const { return port_; }
    TncSessionStats stats() const { return stats_; }
    // The recording being written, or the last one; empty before any.
    QString recordingPath() const { return recordingPath_; }
    // When the next try is due (Waiting), otherwise invalid.
    QDateTime nextTry() const { return nextTry_; }
    // The reason the last connection ended or failed; empty when none did.
    QString lastError() const { return lastError_; }
    // True once any connection of this session was made.
    bool everConnected() const { return stats_.connections > 0; }
    // True once anything could not be written in this session: the
    // recording, a picture or the index.
    bool hadWriteFailure() const { return writeFailures_ > 0; }

    // "live-<yyyyMMdd-HHmmss>Z.kss" for a UTC time.
    static QString DefaultRecordingName(const QDateTime& utc);

signals:
    void connecting(const QString& host, quint16 port);
    // A connection was made; `recordingPath` is where its bytes go (empty
    // when the recording could not be created, reported by writeFailed()).
    void connected(const QString& recordingPath);
    // The counters changed: sent at most four times a second while bytes
    // come, and at every connect and disconnect.
    void statsChanged(const TncSessionStats& stats);
    // The connection ended or could not be made. `nextTry` is when the
    // session tries again, invalid when it does not (then ended() follows).
    void disconnected(const QString& reason, const QDateTime& nextTry);
    // A picture was written: "icon_<n>.bmp" or "thumb_<id>.jpg", now in the
    // state's lists.
    void pictureCompleted(const QString& name);
    // The thumbnail being assembled: how many of its inner chunks (numbers
    // 2 and up) have arrived, and the highest chunk number seen, which is
    // the number of chunks it will have. (0, 1) when none is under way.
    void thumbnailProgress(int chunksReceived, int highestChunk);
    // Something could not be written; the session goes on. `path` is the
    // file, `reason` the system's own words.
    void writeFailed(const QString& path, const QString& reason);
    // The description index was rewritten.
    void indexWritten();
    // The session is over: stopped, or the connection closed without retry.
    void ended();

private:
    struct HeldPiece {
        QByteArray bytes;
        bool endOfConnection = false;  // the splitter finishes after it
    };

    void Connect();
    void OnConnected();
    void OnReadyRead();
    void OnSocketGone(QTcpSocket* socket, const QString& reason);
    void EndConnection(const QString& reason, bool wasConnected);
    void ScheduleRetry(const QString& reason);
    void OpenRecording();
    void Take(const QByteArray& piece);
    void Record(const QByteArray& bytes);
    void CloseRecording();
    void CountFrames(const QByteArray& bytes);
    void Decode(const QByteArray& bytes);
    void FinishConnection();
    void DecodeHeld();
    void AfterDecode(std::size_t icons, std::size_t thumbnails, std::size_t descriptions,
                     std::size_t failures);
    void WriteIndexSoon();
    void WriteIndexNow();
    void ReportWriteFailure(const QString& path, const QString& reason);
    void StatsSoon();
    void EmitStats();
    QString NextRecordingPath();

    Module1::DecoderState& state_;
    std::unique_ptr<Module1::FrameSplitter> splitter_;
    QTcpSocket* socket_ = nullptr;

    bool retry_ = false;
    QString recordingFile_;
    QString host_;
    quint16 port_ = 0;
    Phase phase_ = Phase::Idle;
    QDateTime nextTry_;
    QString lastError_;
    int retryMs_ = kFirstRetryMs;
    QTimer retryTimer_;
    QTimer connectTimer_;  // gives up on a connect that gets no answer

    QFile recording_;
    QString recordingPath_;
    bool recordingOk_ = false;

    bool held_ = false;
    std::deque<HeldPiece> heldPieces_;
    qint64 heldBytes_ = 0;
    qint64 holdLimit_ = kMaxHeldBytes;

    bool indexDirty_ = false;
    QTimer indexTimer_;
    qint64 lastIndexWriteMs_ = -1;
    QTimer statsTimer_;

    TncSessionStats stats_;
    bool frameStarted_ = false;  // for counting frames: a FEND was seen
    bool inFrame_ = false;       // and bytes came after the last one
    std::uint64_t moreFailures_ = 0;  // failures the engine counted but did not keep
    int lastChunks_ = 0;
    int lastHighest_ = 1;
    std::uint64_t writeFailures_ = 0;
};

Q_DECLARE_METATYPE(TncSessionStats)
