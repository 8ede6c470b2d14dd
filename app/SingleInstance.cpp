#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

// A hand-over message is a 32-bit byte count followed by that many bytes: a
// QDataStream with a magic number and the list of paths. The listener
// answers with one byte once it has taken the paths.
namespace {

constexpr quint32 kMagic = 0x4B534931;  // "KSI1"
constexpr char kTaken = 'K';

QByteArray Message(const QStringList& paths) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << paths;
    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    header << static_cast<quint32>(body.size());
    return message + body;
}

// The paths in a complete message body; false when it isn't one.
bool ReadPaths(const QByteArray& body, QStringList& paths) {
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    in >> magic >> paths;
    if (in.status() != QDataStream::Ok || magic != kMagic || !in.atEnd()) return false;
    // Only absolute paths: a relative one would be taken against this
    // program's folder rather than the sender's.
    for (const QString& path : paths)
        if (!QDir::isAbsolutePath(path)) return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, int answerTimeoutMs, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), answerTimeoutMs_(answerTimeoutMs) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
}

QString SingleInstance::DefaultSocketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QStringLiteral("/org.example.KelvoraImageDecoder.socket");
}

SingleInstance::Role SingleInstance::Start(const QStringList& paths) {
    const auto role = [](Delivery delivery) {
        return delivery == Delivery::Taken ? Role::HandedOver : Role::Busy;
    };
    if (const Delivery delivery = HandOver(paths); delivery != Delivery::NoWindow) return role(delivery);
    if (server_.listen(socketPath_)) return Role::First;
    if (server_.serverError() != QAbstractSocket::AddressInUseError) return Role::Alone;
    // Someone else started listening in the meantime, or a program that
    // crashed left its socket behind. Only a socket nobody listens on is
    // taken over: a window that is merely busy keeps it.
    if (const Delivery delivery = HandOver(paths); delivery != Delivery::NoWindow) return role(delivery);
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_) ? Role::First : Role::Alone;
}

SingleInstance::Delivery SingleInstance::HandOver(const QStringList& paths) const {
    // Relative paths mean something only in this process's current folder.
    QStringList absolute;
    for (const QString& path : paths) absolute.append(QFileInfo(path).absoluteFilePath());

    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kTimeoutMs)) return Delivery::NoWindow;
    socket.write(Message(absolute));
    if (!socket.waitForBytesWritten(kTimeoutMs)) return Delivery::NoAnswer;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(answerTimeoutMs_)) return Delivery::NoAnswer;
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken ? Delivery::Taken : Delivery::NoAnswer;
}

bool SingleInstance::WindowRuns() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    const bool runs = socket.waitForConnected(kTimeoutMs);
    socket.abort();
    return runs;
}

void SingleInstance::Accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that stalls or sends too much is dropped.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        connect(timer, &QTimer::timeout, socket, drop);
        timer->start(kTimeoutMs);

        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, drop] {
            buffer->append(socket->readAll());
            if (buffer->size() < 4) return;
            quint32 size = 0;
            QDataStream(*buffer) >> size;
            if (size > kMaxMessage || buffer->size() > 4 + static_cast<qint64>(size)) return drop();
            if (buffer->size() < 4 + static_cast<qint64>(size)) return;
            QStringList paths;
            if (!ReadPaths(buffer->mid(4), paths)) return drop();
            buffer->clear();
            socket->putChar(kTaken);
            socket->flush();
            socket->disconnectFromServer();
            emit FilesHandedOver(paths);
        });
    }
}
