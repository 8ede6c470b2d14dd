#include "KissLink.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QMetaObject>

#include <algorithm>

namespace {
// The statistics are said at most this often while bytes come.
constexpr int kChangedIntervalMs = 250;
}  // namespace

KissLink::KissLink(QObject* parent) : QObject(parent) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { Connect(); });
    changedTimer_.setSingleShot(true);
    connect(&changedTimer_, &QTimer::timeout, this, [this] { emit changed(); });
}

KissLink::~KissLink() {
    // Whoever listened may be half gone by now: end quietly.
    blockSignals(true);
    stop();
}

QString KissLink::DefaultRecordingName(const QDateTime& utc) {
    return QStringLiteral("live-") + utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("Z.kss");
}

LinkReport KissLink::report() const {
    LinkReport r;
    r.phase = phase_;
    r.peer = peer();
    r.recordingPath = recordingPath_;
    r.lastError = lastError_;
    r.nextTryMs = nextTry_.isValid() ? nextTry_.toMSecsSinceEpoch() : 0;
    r.bytes = bytes_;
    r.frames = frames_;
    r.pictures = pictures_;
    r.connections = connections_;
    return r;
}

void KissLink::addDecoded(std::uint64_t frames, std::uint64_t pictures) {
    frames_ += frames;
    pictures_ += pictures;
    ChangedSoon();
}

void KissLink::setWaiting(qint64 bytes) {
    waiting_ = bytes;
    if (paused_ && waiting_ < waitLimit_) {
        paused_ = false;
        // Not from inside whoever called: the device is read from the loop.
        QMetaObject::invokeMethod(this, [this] { ReadDevice(); }, Qt::QueuedConnection);
    }
}

// --- Connection -----------------------------------------------------------------

void KissLink::start() {
    stop();
    bytes_ = 0;
    frames_ = 0;
    pictures_ = 0;
    connections_ = 0;
    writeFailures_ = 0;
    retryMs_ = kFirstRetryMs;
    lastError_.clear();
    Connect();
}

void KissLink::Connect() {
    phase_ = Phase::Connecting;
    nextTry_ = {};
    emit connecting();
    emit changed();
    QString error;
    bool ready = false;
    QIODevice* device = openDevice(error, ready);
    if (!device) {
        if (phase_ == Phase::Idle) return;  // stopped by a listener meanwhile
        // Gone before it came: as a refused connection.
        lastError_ = error;
        if (retry_) {
            ScheduleRetry(error);
        } else {
            phase_ = Phase::Idle;
            emit disconnected(error, QDateTime());
            emit changed();
            emit ended();
        }
        return;
    }
    device_ = device;
    connect(device, &QIODevice::readyRead, this, [this, device] {
        if (device == device_ && phase_ == Phase::Connected) ReadDevice();
    });
    if (ready) OnConnected();
}

void KissLink::deviceConnected(QIODevice* device) {
    if (device == device_ && phase_ == Phase::Connecting) OnConnected();
}

void KissLink::OnConnected() {
    phase_ = Phase::Connected;
    retryMs_ = kFirstRetryMs;
    lastError_.clear();
    ++connections_;
    OpenRecording();
    emit connected(recordingOk_ ? recordingPath_ : QString());
    emit changed();
    if (device_ && device_->bytesAvailable() > 0) ReadDevice();
}

void KissLink::ReadDevice() {
    // A listener may stop the link while it hears of a piece.
    while (device_ && phase_ == Phase::Connected && device_->bytesAvailable() > 0) {
        // Too much waits to be decoded: leave the rest in the device, and
        // let the peer wait; setWaiting() comes back for it.
        if (waiting_ >= waitLimit_) {
            paused_ = true;
            break;
        }
        const QByteArray piece = device_->read(kPieceBytes);
        if (piece.isEmpty()) break;
        Take(piece);
    }
    ChangedSoon();
}

void KissLink::Take(const QByteArray& piece) {
    Record(piece);
    bytes_ += static_cast<std::uint64_t>(piece.size());
    emit received(piece);
}

void KissLink::deviceGone(QIODevice* device, const QString& reason) {
    if (device != device_) return;
    EndConnection(reason, phase_ == Phase::Connected);
    if (phase_ == Phase::Idle) return;  // stopped by a listener meanwhile
    if (retry_) {
        ScheduleRetry(reason);
    } else {
        phase_ = Phase::Idle;
        emit disconnected(reason, QDateTime());
        emit changed();
        emit ended();
    }
}

// Closes the device and the recording; says the stream ended.
void KissLink::EndConnection(const QString& reason, bool wasConnected) {
    QIODevice* device = device_;
    if (!device) return;
    device_ = nullptr;
    paused_ = false;
    if (wasConnected) {
        // What the device still holds arrived before the end: keep it all,
        // whatever the limit says.
        for (;;) {
            const QByteArray piece = device->read(kPieceBytes);
            if (piece.isEmpty()) break;
            Take(piece);
        }
    }
    device->disconnect(this);
    disconnect(device, nullptr, this, nullptr);
    device->close();
    device->deleteLater();
    lastError_ = reason;
    if (!wasConnected) return;
    if (recording_.isOpen()) recording_.close();
    recordingOk_ = false;
    emit streamEnded();
}

void KissLink::ScheduleRetry(const QString& reason) {
    phase_ = Phase::Waiting;
    nextTry_ = QDateTime::currentDateTimeUtc().addMSecs(retryMs_);
    retryTimer_.start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
    emit disconnected(reason, nextTry_);
    emit changed();
}

void KissLink::stop() {
    if (phase_ == Phase::Idle) return;
    retryTimer_.stop();
    const bool wasConnected = phase_ == Phase::Connected;
    // Idle first: a listener that hears of a piece while the connection
    // ends finds the link stopping already.
    phase_ = Phase::Idle;
    nextTry_ = {};
    const QString reason = tr("disconnected");
    EndConnection(reason, wasConnected);
    lastError_ = reason;
    if (wasConnected) emit disconnected(reason, QDateTime());
    changedTimer_.stop();
    emit changed();
    emit ended();
}

// --- The recording --------------------------------------------------------------

QString KissLink::NextRecordingPath() {
    if (!recordingFile_.isEmpty()) {
        if (connections_ <= 1) return recordingFile_;
        const QFileInfo info(recordingFile_);
        const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
        return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(connections_) + suffix);
    }
    const QDir dir(recordingFolder_);
    const QString name = DefaultRecordingName(QDateTime::currentDateTimeUtc());
    QString path = dir.filePath(name);
    // Two connections in one second: never overwrite the earlier recording.
    for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
        path = dir.filePath(name.chopped(4) + QStringLiteral("-%1.kss").arg(n));
    return path;
}

void KissLink::OpenRecording() {
    recordingPath_ = NextRecordingPath();
    recording_.setFileName(recordingPath_);
    // A chosen name replaces its file, as output files do; a default name
    // is new by construction and must never replace an earlier recording.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (recordingFile_.isEmpty() ? QIODevice::NewOnly : QIODevice::Truncate);
    recordingOk_ = recording_.open(mode);
    if (!recordingOk_) ReportWriteFailure(recordingPath_, recording_.errorString());
}

// Unbuffered: every piece goes to the system as it arrives, so the file on
// disk is never behind what was received.
void KissLink::Record(const QByteArray& bytes) {
    if (!recordingOk_) return;
    if (recording_.write(bytes) != bytes.size()) {
        // A full disk: say so once and stop recording this connection (a
        // recording with a hole in it would decode differently). Decoding
        // goes on.
        recordingOk_ = false;
        ReportWriteFailure(recordingPath_, recording_.errorString());
        recording_.close();
    }
}

void KissLink::ReportWriteFailure(const QString& path, const QString& reason) {
    ++writeFailures_;
    emit writeFailed(path, reason);
}

void KissLink::ChangedSoon() {
    if (!changedTimer_.isActive()) changedTimer_.start(kChangedIntervalMs);
}
