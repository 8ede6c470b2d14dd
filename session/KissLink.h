// A live KISS link: any byte source a TNC hands its received frames over
// (a TCP port, a serial port), with what every link needs apart from the
// device: the recording, retries and statistics.
//
// Every byte received is appended, unchanged, to a recording in the output
// folder, one per connection ("live-<yyyyMMdd-HHmmss>Z.kss", or the chosen
// file, then FILE-2, FILE-3, ... for later connections), at once and
// unbuffered, and then handed on through received(). The recording is a new
// file, never one that exists and never through a symbolic link: a name that
// is taken gets the next free variant (NAME-2, NAME-3, ... before the
// extension). It is the one copy of a pass that will not come again, so it
// is flushed to the disk (fdatasync) at most a second after bytes arrive,
// and when the connection ends. A connection's end is
// said with streamEnded(), so that the frame it left open is decoded with
// what arrived, exactly as at the end of a recording. A dropped, refused or
// vanished connection is tried again after 1 s, 2 s, 4 s, ... up to 60 s
// when retrying is on; otherwise the link ends.
//
// A connection that stays open while nothing arrives (a TNC that lost its
// power or its radio, Wi-Fi gone) is said: after the quiet period the report
// gives how long nothing has arrived (LinkReport::quietMs) and quiet() tells
// it, again after every further period.
//
// The link does not decode: the DecodingSession that it is attached to does,
// on its worker thread, and tells the link what the bytes turned out to be
// (frames, pictures) through addDecoded(). Bytes waiting for the worker are
// bounded: past setWaitLimit() the link stops reading the device, and the
// peer's flow control (TCP's window, a serial line's hardware handshake or
// the TNC's own buffer) makes it wait.
//
// Everything runs on the thread that owns the object, driven by its event
// loop; nothing here blocks.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

#include "RunReport.h"

class QIODevice;

class KissLink : public QObject {
    Q_OBJECT
public:
    using Phase = LinkReport::Phase;

    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 60000;
    // Bytes waiting to be decoded before the device is no longer read.
    static constexpr qint64 kMaxWaitingBytes = 64 * 1024 * 1024;
    // What is read from the device at a time.
    static constexpr qint64 kPieceBytes = 1024 * 1024;
    // The recording reaches the disk at most this long after its bytes came.
    static constexpr int kSyncIntervalMs = 1000;
    // Nothing received for this long while connected is said.
    static constexpr int kDefaultQuietMs = 2 * 60 * 1000;

    // How the recording is flushed to the disk: ::fdatasync, or a stand-in
    // that a test counts or makes fail. Returns 0, or -1 with errno set.
    using SyncFunction = int (*)(int fd);
    static SyncFunction syncFunction;

    ~KissLink() override;

    // Settings, used from the next start().
    void setRetry(bool retry) { retry_ = retry; }
    bool retry() const { return retry_; }
    // The recording's file for the first connection; empty: a new
    // "live-<UTC time>Z.kss" in the recording folder for each.
    void setRecordingFile(const QString& path) { recordingFile_ = path; }
    // Where default-named recordings go (the session sets its output folder).
    void setRecordingFolder(const QString& folder) { recordingFolder_ = folder; }
    QString recordingFolder() const { return recordingFolder_; }
    // Nothing received for `ms` while connected is said; 0: never.
    void setQuietPeriod(int ms) { quietPeriodMs_ = ms; }
    int quietPeriod() const { return quietPeriodMs_; }

    // Connects and starts receiving; a link already running starts again.
    void start();
    // Ends the link: closes the device and the recording, emits
    // streamEnded() (when connected) and ended(). Does nothing when idle.
    void stop();

    Phase phase() const { return phase_; }
    bool isActive() const { return phase_ != Phase::Idle; }
    // "127.0.0.1:8001", "/dev/ttyUSB0 at 9600 baud".
    virtual QString peer() const = 0;
    QString recordingPath() const { return recordingPath_; }
    QString lastError() const { return lastError_; }
    QDateTime nextTry() const { return nextTry_; }
    bool everConnected() const { return connections_ > 0; }
    bool hadWriteFailure() const { return writeFailures_ > 0; }
    // The last connection ended by a failure (a timeout, a reset, an error
    // of the device), not by the peer closing it or by stop().
    bool endedByFailure() const { return endedByFailure_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t frames() const { return frames_; }
    std::uint64_t pictures() const { return pictures_; }
    int connections() const { return connections_; }
    // Everything above in one report.
    LinkReport report() const;

    // What the decoding made of the bytes (from the engine's events).
    void addDecoded(std::uint64_t frames, std::uint64_t pictures);
    // How many received bytes wait to be decoded now; the device is read
    // again once they are fewer than the limit.
    void setWaiting(qint64 bytes);
    void setWaitLimit(qint64 bytes) { waitLimit_ = bytes; }

    // "live-<yyyyMMdd-HHmmss>Z.kss" for a UTC time.
    static QString DefaultRecordingName(const QDateTime& utc);

signals:
    void connecting();
    // A connection was made; `recordingPath` is where its bytes go (empty
    // when the recording could not be made, said by writeFailed()).
    void connected(const QString& recordingPath);
    // One piece as it came, already recorded.
    void received(const QByteArray& piece);
    // The connection's stream ended: decode the frame it left open.
    void streamEnded();
    // The connection ended or could not be made; `nextTry` is when the link
    // tries again, invalid when it does not (ended() follows).
    void disconnected(const QString& reason, const QDateTime& nextTry);
    void writeFailed(const QString& path, const QString& reason);
    // Nothing has arrived for `ms` on an open connection: once the quiet
    // period has passed, and again after every further period.
    void quiet(qint64 ms);
    // The statistics or the phase changed.
    void changed();
    // The link is over: stopped, or the connection closed without retry.
    void ended();

protected:
    explicit KissLink(QObject* parent = nullptr);

    // The device side, for TcpLink and SerialLink. openDevice() makes the
    // device (a child of the link) and starts connecting: it returns the
    // device with `ready` set when bytes can come at once, or one that
    // calls deviceConnected() later; or null with `error` set when it can't
    // be tried at all. Later, deviceGone() says the device is lost:
    // `failed` unless the peer ended it as it should (a TCP close, a serial
    // device that went away). The link reads the device, closes it and
    // deletes it.
    virtual QIODevice* openDevice(QString& error, bool& ready) = 0;
    void deviceConnected(QIODevice* device);
    void deviceGone(QIODevice* device, const QString& reason, bool failed);

private:
    void Connect();
    void OnConnected();
    void EndConnection(const QString& reason, bool wasConnected);
    void ScheduleRetry(const QString& reason);
    void ReadDevice();
    void Take(const QByteArray& piece);
    void OpenRecording();
    void Record(const QByteArray& bytes);
    void ReportWriteFailure(const QString& path, const QString& reason);
    static QString RecordingVariant(const QString& path, int variant);
    void SyncRecording();
    void CloseRecording();
    void CheckQuiet();
    void ChangedSoon();

    QIODevice* device_ = nullptr;
    bool retry_ = false;
    QString recordingFile_;
    QString recordingFolder_;
    Phase phase_ = Phase::Idle;
    QDateTime nextTry_;
    QString lastError_;
    int retryMs_ = kFirstRetryMs;
    QTimer retryTimer_;
    QTimer changedTimer_;

    QFile recording_;
    QString recordingPath_;
    bool recordingOk_ = false;
    int recordingVariant_ = 0;  // of the chosen file's series, last used
    QTimer syncTimer_;          // runs while recorded bytes wait for the disk

    int quietPeriodMs_ = kDefaultQuietMs;
    QElapsedTimer lastByte_;    // since the last bytes (or the connection)
    QTimer quietTimer_;
    bool quiet_ = false;        // the quiet period has passed
    qint64 nextQuietNoticeMs_ = 0;

    qint64 waiting_ = 0;
    bool paused_ = false;  // stopped reading: too many bytes wait
    qint64 waitLimit_ = kMaxWaitingBytes;

    std::uint64_t bytes_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t pictures_ = 0;
    int connections_ = 0;
    std::uint64_t writeFailures_ = 0;
    bool endedByFailure_ = false;
};
