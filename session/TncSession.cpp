#include "TncSession.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr int kStatsIntervalMs = 250;
// What Qt reads ahead from the socket for us. Bounded, so that while the
// session stops reading (held, with too much waiting) the kernel's buffers
// fill and TCP makes the peer wait instead of our memory growing.
constexpr qint64 kSocketBufferBytes = 1024 * 1024;

QString FromStd(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TncSession::TncSession(Module1::DecoderState& state, QObject* parent)
    : QObject(parent), state_(state), splitter_(std::make_unique<Module1::FrameSplitter>(state)) {
    qRegisterMetaType<TncSessionStats>();
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { Connect(); });
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        if (socket_ && phase_ == Phase::Connecting)
            OnSocketGone(socket_, tr("no answer within %1 s").arg(kConnectTimeoutMs / 1000));
    });
    indexTimer_.setSingleShot(true);
    connect(&indexTimer_, &QTimer::timeout, this, [this] { WriteIndexNow(); });
    statsTimer_.setSingleShot(true);
    connect(&statsTimer_, &QTimer::timeout, this, [this] { EmitStats(); });
}

TncSession::~TncSession() {
    // Whoever listened may be half gone by now: end quietly.
    blockSignals(true);
    stop();
}

void TncSession::setRetry(bool retry) { retry_ = retry; }
void TncSession::setRecordingFile(const QString& path) { recordingFile_ = path; }

QString TncSession::DefaultRecordingName(const QDateTime& utc) {
    return QStringLiteral("live-") + utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral("Z.kss");
}

// --- Connection ---------------------------------------------------------------

void TncSession::start(const QString& host, quint16 port) {
    stop();
    host_ = host;
    port_ = port;
    stats_ = {};
    retryMs_ = kFirstRetryMs;
    lastError_.clear();
    lastChunks_ = -1;
    lastHighest_ = -1;
    writeFailures_ = 0;
    moreFailures_ = 0;
    Connect();
}

void TncSession::Connect() {
    phase_ = Phase::Connecting;
    nextTry_ = {};
    auto* socket = new QTcpSocket(this);
    socket_ = socket;
    socket->setReadBufferSize(kSocketBufferBytes);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket == socket_) OnConnected();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == socket_) OnReadyRead();
    });
    // A refused connect reports only an error; a dropped connection reports
    // an error and then disconnected; a clean close may report either.
    // Whichever comes first ends the connection, the other finds it ended.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (socket != socket_) return;
        OnSocketGone(socket, error == QAbstractSocket::RemoteHostClosedError ? tr("the TNC closed the connection")
                                                                             : socket->errorString());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == socket_) OnSocketGone(socket, tr("the TNC closed the connection"));
    });
    emit connecting(host_, port_);
    connectTimer_.start(kConnectTimeoutMs);
    socket->connectToHost(host_, port_);
}

void TncSession::OnConnected() {
    connectTimer_.stop();
    phase_ = Phase::Connected;
    retryMs_ = kFirstRetryMs;
    lastError_.clear();
    ++stats_.connections;
    frameStarted_ = false;
    inFrame_ = false;
    OpenRecording();
    emit connected(recordingOk_ ? recordingPath_ : QString());
    EmitStats();
}

// One piece as it came from the socket: recorded and counted at once, then
// decoded, or queued behind the others while the session is held.
void TncSession::Take(const QByteArray& piece) {
    Record(piece);
    stats_.bytes += static_cast<std::uint64_t>(piece.size());
    CountFrames(piece);
    if (held_) {
        heldPieces_.push_back({piece, false});
        heldBytes_ += piece.size();
    } else {
        Decode(piece);
    }
}

void TncSession::OnReadyRead() {
    // A listener may stop the session while it hears of a picture.
    while (socket_ && socket_->bytesAvailable() > 0) {
        // Held with too much waiting: leave the rest in the socket; release()
        // comes back for it.
        if (held_ && heldBytes_ >= holdLimit_) break;
        const QByteArray piece = socket_->read(kSocketBufferBytes);
        if (piece.isEmpty()) break;
        Take(piece);
    }
    StatsSoon();
}

void TncSession::OnSocketGone(QTcpSocket* socket, const QString& reason) {
    if (socket != socket_) return;
    EndConnection(reason, phase_ == Phase::Connected);
    if (phase_ == Phase::Idle) return;  // stopped by a listener meanwhile
    if (retry_) {
        ScheduleRetry(reason);
    } else {
        phase_ = Phase::Idle;
        emit disconnected(reason, QDateTime());
        EmitStats();
        emit ended();
    }
}

// Closes the socket and the recording and finishes the connection's last
// frame (or queues that behind the held bytes).
void TncSession::EndConnection(const QString& reason, bool wasConnected) {
    connectTimer_.stop();
    QTcpSocket* socket = socket_;
    if (!socket) return;
    socket_ = nullptr;
    if (wasConnected) {
        // What the socket still holds arrived before the end: keep it all,
        // whatever the hold limit says.
        for (;;) {
            const QByteArray piece = socket->read(kSocketBufferBytes);
            if (piece.isEmpty()) break;
            Take(piece);
        }
        if (inFrame_) ++stats_.frames;  // the frame the close cut short
        inFrame_ = false;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    lastError_ = reason;
    if (!wasConnected) return;
    CloseRecording();
    if (held_) {
        heldPieces_.push_back({QByteArray(), true});
    } else {
        FinishConnection();
    }
}

void TncSession::ScheduleRetry(const QString& reason) {
    phase_ = Phase::Waiting;
    nextTry_ = QDateTime::currentDateTimeUtc().addMSecs(retryMs_);
    retryTimer_.start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
    emit disconnected(reason, nextTry_);
    EmitStats();
}

void TncSession::stop() {
    if (phase_ == Phase::Idle) return;
    retryTimer_.stop();
    const bool wasConnected = phase_ == Phase::Connected;
    // Idle first: a listener that hears of a picture while the connection
    // ends finds the session stopping already.
    phase_ = Phase::Idle;
    nextTry_ = {};
    const QString reason = tr("disconnected");
    EndConnection(reason, wasConnected);
    lastError_ = reason;
    if (!held_ && indexDirty_) WriteIndexNow();
    if (wasConnected) emit disconnected(reason, QDateTime());
    EmitStats();
    emit ended();
}

// --- Holding ----------------------------------------------------------------

void TncSession::hold() {
    held_ = true;
    indexTimer_.stop();  // the index is the state's too; written on release
}

void TncSession::release() {
    if (!held_) return;
    held_ = false;
    DecodeHeld();
    if (held_) return;  // held again by someone who heard a picture
    if (indexDirty_) WriteIndexSoon();
    // Bytes left in the socket while the hold was full.
    if (socket_ && socket_->bytesAvailable() > 0) OnReadyRead();
}

void TncSession::DecodeHeld() {
    while (!held_ && !heldPieces_.empty()) {
        HeldPiece piece = std::move(heldPieces_.front());
        heldPieces_.pop_front();
        heldBytes_ -= piece.bytes.size();
        if (!piece.bytes.isEmpty()) Decode(piece.bytes);
        if (piece.endOfConnection) FinishConnection();
    }
}

// --- Decoding -----------------------------------------------------------------

void TncSession::Decode(const QByteArray& bytes) {
    const std::size_t icons = state_.icons.size();
    const std::size_t thumbnails = state_.thumbnails.size();
    const std::size_t descriptions = state_.descriptions.size();
    const std::size_t failures = state_.failureCount;
    splitter_->Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size())));
    AfterDecode(icons, thumbnails, descriptions, failures);
}

// The connection's stream has ended: a frame it left open is decoded with
// what arrived, exactly as at the end of a recording, and the index written.
void TncSession::FinishConnection() {
    const std::size_t icons = state_.icons.size();
    const std::size_t thumbnails = state_.thumbnails.size();
    const std::size_t descriptions = state_.descriptions.size();
    const std::size_t failures = state_.failureCount;
    splitter_->Finish();
    AfterDecode(icons, thumbnails, descriptions, failures);
    indexDirty_ = true;
    WriteIndexNow();
}

void TncSession::AfterDecode(std::size_t icons, std::size_t thumbnails, std::size_t descriptions,
                             std::size_t failures) {
    for (std::size_t i = failures; i < state_.failureCount; ++i) {
        if (i < state_.failures.size()) {
            const Module1::DecodeFailure& f = state_.failures[i];
            ReportWriteFailure(QString::fromStdString(f.path), QString::fromStdString(f.reason));
        } else {
            // The engine keeps only the first failures in full; say once
            // that there are more, and count them all.
            ++writeFailures_;
            if (moreFailures_++ == 0)
                emit writeFailed(QString::fromStdString(state_.outputDir.string()), tr("more files could not be written"));
        }
    }
    const std::size_t newIcons = state_.icons.size() - icons;
    const std::size_t newThumbnails = state_.thumbnails.size() - thumbnails;
    stats_.pictures += newIcons + newThumbnails;
    for (std::size_t i = icons; i < state_.icons.size(); ++i) emit pictureCompleted(FromStd(state_.icons[i]));
    for (std::size_t i = thumbnails; i < state_.thumbnails.size(); ++i)
        emit pictureCompleted(FromStd(state_.thumbnails[i]));
    if (newThumbnails > 0 || state_.descriptions.size() != descriptions) WriteIndexSoon();
    if (newIcons + newThumbnails > 0) StatsSoon();

    const int chunks = static_cast<int>(state_.chunksReceived.count());
    const int highest = state_.highestChunk;
    if (chunks != lastChunks_ || highest != lastHighest_) {
        lastChunks_ = chunks;
        lastHighest_ = highest;
        emit thumbnailProgress(chunks, highest);
    }
}

// Counts frames as the splitter will see them: bytes between two FENDs,
// none before a connection's first FEND.
void TncSession::CountFrames(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto* fend = static_cast<const char*>(std::memchr(p, Module1::kFend, static_cast<std::size_t>(end - p)));
        if (frameStarted_ && (fend ? fend : end) > p) inFrame_ = true;
        if (!fend) return;
        if (inFrame_) ++stats_.frames;
        frameStarted_ = true;
        inFrame_ = false;
        p = fend + 1;
    }
}

// --- The description index -------------------------------------------------

void TncSession::WriteIndexSoon() {
    indexDirty_ = true;
    if (held_ || indexTimer_.isActive()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 since = lastIndexWriteMs_ < 0 ? kIndexIntervalMs : now - lastIndexWriteMs_;
    if (since >= kIndexIntervalMs || since < 0) {
        WriteIndexNow();
    } else {
        indexTimer_.start(static_cast<int>(kIndexIntervalMs - since));
    }
}

void TncSession::WriteIndexNow() {
    indexTimer_.stop();
    if (held_) return;  // stays dirty; release() writes it
    const std::size_t failures = state_.failureCount;
    Module1::WriteDescriptionIndex(state_);
    lastIndexWriteMs_ = QDateTime::currentMSecsSinceEpoch();
    indexDirty_ = false;
    AfterDecode(state_.icons.size(), state_.thumbnails.size(), state_.descriptions.size(), failures);
    emit indexWritten();
}

// --- The recording ------------------------------------------------------------

QString TncSession::NextRecordingPath() {
    if (!recordingFile_.isEmpty()) {
        if (stats_.connections <= 1) return recordingFile_;
        const QFileInfo info(recordingFile_);
        const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
        return info.dir().filePath(info.completeBaseName() + QStringLiteral("-%1").arg(stats_.connections) + suffix);
    }
    const QDir dir(QString::fromStdString(state_.outputDir.string()));
    const QString name = DefaultRecordingName(QDateTime::currentDateTimeUtc());
    QString path = dir.filePath(name);
    // Two connections in one second: never overwrite the earlier recording.
    for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
        path = dir.filePath(name.chopped(4) + QStringLiteral("-%1.kss").arg(n));
    return path;
}

void TncSession::OpenRecording() {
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
void TncSession::Record(const QByteArray& bytes) {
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

void TncSession::CloseRecording() {
    if (recording_.isOpen()) recording_.close();
    recordingOk_ = false;
}

void TncSession::ReportWriteFailure(const QString& path, const QString& reason) {
    ++writeFailures_;
    emit writeFailed(path, reason);
}

// --- Reports ------------------------------------------------------------------

void TncSession::StatsSoon() {
    if (!statsTimer_.isActive()) statsTimer_.start(kStatsIntervalMs);
}

void TncSession::EmitStats() {
    statsTimer_.stop();
    emit statsChanged(stats_);
}
