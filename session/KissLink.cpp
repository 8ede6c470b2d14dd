#include "KissLink.h"

#include <QAbstractSocket>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FilePaths.h"

namespace {
// The statistics are said at most this often while bytes come.
constexpr int kChangedIntervalMs = 250;
}  // namespace

KissLink::KissLink(QObject* parent) : QObject(parent) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { Connect(); });
    changedTimer_.setSingleShot(true);
    connect(&changedTimer_, &QTimer::timeout, this, [this] { emit changed(); });
    syncTimer_.setSingleShot(true);
    connect(&syncTimer_, &QTimer::timeout, this, [this] { SyncRecording(); });
    quietTimer_.setSingleShot(true);
    connect(&quietTimer_, &QTimer::timeout, this, [this] { CheckQuiet(); });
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
    r.quietMs = quiet_ && phase_ == Phase::Connected ? lastByte_.elapsed() : 0;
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
    endedByFailure_ = false;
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
        endedByFailure_ = true;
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
    quiet_ = false;
    lastByte_.start();
    if (quietPeriodMs_ > 0) quietTimer_.start(quietPeriodMs_);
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
    lastByte_.start();
    if (quiet_) {
        // Bytes again: the status says so at once.
        quiet_ = false;
        ChangedSoon();
    }
    Record(piece);
    bytes_ += static_cast<std::uint64_t>(piece.size());
    emit received(piece);
}

void KissLink::deviceGone(QIODevice* device, const QString& reason, bool failed) {
    if (device != device_) return;
    endedByFailure_ = failed;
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
    quietTimer_.stop();
    quiet_ = false;
    lastError_ = reason;
    if (!wasConnected) return;
    CloseRecording();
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
    endedByFailure_ = false;
    EndConnection(reason, wasConnected);
    lastError_ = reason;
    if (wasConnected) emit disconnected(reason, QDateTime());
    changedTimer_.stop();
    emit changed();
    emit ended();
}

// --- The recording --------------------------------------------------------------

KissLink::SyncFunction KissLink::syncFunction = &::fdatasync;

// Variant 1 is the name itself, variant n the name with "-n" before its
// extension.
QString KissLink::RecordingVariant(const QString& path, int variant) {
    if (variant <= 1) return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(variant) + suffix);
}

void KissLink::OpenRecording() {
    // A chosen file's later connections go to FILE-2, FILE-3, ...; a name
    // taken already (an earlier run's recording, two connections in one
    // second, or anything else standing there, a symbolic link too) is
    // never opened: the next free variant is. O_EXCL refuses any name that
    // exists, a link even when it dangles; O_NOFOLLOW says the same.
    constexpr int kVariants = 1000;
    const int first = recordingFile_.isEmpty() ? 1 : std::max(connections_, recordingVariant_ + 1);
    recordingOk_ = false;
    int error = EEXIST;
    const QString base = recordingFile_.isEmpty()
                             ? QDir(recordingFolder_).filePath(DefaultRecordingName(QDateTime::currentDateTimeUtc()))
                             : recordingFile_;
    for (int variant = first; variant < first + kVariants; ++variant) {
        recordingPath_ = RecordingVariant(base, variant);
        const std::string name = PathBytes(recordingPath_);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        if (!recordingFile_.isEmpty()) recordingVariant_ = variant;
        recordingOk_ = recording_.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
        if (!recordingOk_) {
            ::close(fd);
            ReportWriteFailure(recordingPath_, recording_.errorString());
        }
        return;
    }
    ReportWriteFailure(recordingPath_, error == EEXIST ? tr("no free name for the recording")
                                                       : QString::fromLocal8Bit(std::strerror(error)));
}

// Unbuffered: every piece goes to the system as it arrives, so the file is
// never behind what was received; the disk is at most a second behind.
void KissLink::Record(const QByteArray& bytes) {
    if (!recordingOk_) return;
    // A write that stops part way (the disk filled up) has no error of its
    // own: the next one, for the rest, fails and says why.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = recording_.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // A full disk: say so once and stop recording this connection
            // (a recording with a hole in it would decode differently).
            // Decoding goes on.
            recordingOk_ = false;
            ReportWriteFailure(recordingPath_, recording_.errorString());
            CloseRecording();
            return;
        }
        done += n;
    }
    // Once a second at most, not per piece: a flush costs far more than a
    // piece's write.
    if (!syncTimer_.isActive()) syncTimer_.start(kSyncIntervalMs);
}

void KissLink::SyncRecording() {
    syncTimer_.stop();
    if (!recording_.isOpen()) return;
    if (syncFunction(recording_.handle()) == 0) return;
    const int error = errno;
    // A file system that can't flush this file (EINVAL) holds nothing a
    // flush would save; anything else (EIO, ENOSPC) means bytes may not be
    // on the disk: said once, and the connection is not recorded on.
    if (error == EINVAL || !recordingOk_) return;
    recordingOk_ = false;
    ReportWriteFailure(recordingPath_, QString::fromLocal8Bit(std::strerror(error)));
}

void KissLink::CloseRecording() {
    SyncRecording();
    if (!recording_.isOpen()) return;
    // A connection that brought nothing leaves no empty recording behind:
    // the file this link made goes again, if it is still the one at its
    // name and still empty.
    struct stat made {};
    struct stat named {};
    const std::string name = PathBytes(recordingPath_);
    const bool empty = ::fstat(recording_.handle(), &made) == 0 && made.st_size == 0 &&
                       ::lstat(name.c_str(), &named) == 0 && named.st_dev == made.st_dev &&
                       named.st_ino == made.st_ino;
    recording_.close();
    if (empty) ::unlink(name.c_str());
}

void KissLink::ReportWriteFailure(const QString& path, const QString& reason) {
    ++writeFailures_;
    emit writeFailed(path, reason);
}

// Runs while connected: at the end of the quiet period after the last bytes,
// then once a second while nothing comes, so that the status counts on.
void KissLink::CheckQuiet() {
    if (phase_ != Phase::Connected || quietPeriodMs_ <= 0) return;
    const qint64 silent = lastByte_.elapsed();
    if (silent < quietPeriodMs_) {
        quietTimer_.start(static_cast<int>(quietPeriodMs_ - silent));
        return;
    }
    if (!quiet_ || silent >= nextQuietNoticeMs_) {
        quiet_ = true;
        nextQuietNoticeMs_ = (silent / quietPeriodMs_ + 1) * quietPeriodMs_;
        emit quiet(silent);
    }
    emit changed();
    quietTimer_.start(1000);
}

void KissLink::ChangedSoon() {
    if (!changedTimer_.isActive()) changedTimer_.start(kChangedIntervalMs);
}
