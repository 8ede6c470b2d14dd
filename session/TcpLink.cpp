#include "TcpLink.h"

#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What Qt reads ahead from the socket for us. Bounded, so that while the
// link stops reading (too many bytes wait to be decoded) the kernel's
// buffers fill and TCP makes the peer wait instead of our memory growing.
constexpr qint64 kSocketBufferBytes = 1024 * 1024;
}  // namespace

TcpLink::TcpLink(const QString& host, quint16 port, QObject* parent) : KissLink(parent), host_(host), port_(port) {
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        if (socket_) deviceGone(socket_, tr("no answer within %1 s").arg(kConnectTimeoutMs / 1000), true);
    });
}

TcpLink::~TcpLink() {
    blockSignals(true);
    stop();
    ForgetConnection();
}

// Qt says "the remote host closed the connection" for a close, a reset and a
// keep-alive timeout alike, and has let go of its descriptor by then. A
// second descriptor of our own keeps the connection's state readable: a
// close by the peer leaves it waiting for ours (CLOSE_WAIT), a reset or a
// timeout leaves it closed.
bool TcpLink::EndedByPeerClose() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (watch_ < 0 || ::getsockopt(watch_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;
    return info.tcpi_state != TCP_CLOSE;
}

QString TcpLink::LostText() { return tr("the connection was lost (reset, or the TNC stopped answering)"); }

void TcpLink::ForgetConnection() {
    // Ours is the last descriptor once Qt has closed its own: the
    // connection ends with it.
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
}

QString TcpLink::peer() const {
    const QString host = host_.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host_) : host_;
    return QStringLiteral("%1:%2").arg(host).arg(port_);
}

void TcpLink::setKeepAlive(int idleS, int intervalS, int probes) {
    keepIdleS_ = idleS;
    keepIntervalS_ = intervalS;
    keepProbes_ = probes;
}

QIODevice* TcpLink::openDevice(QString&, bool&) {
    auto* socket = new QTcpSocket(this);
    socket_ = socket;
    socket->setReadBufferSize(kSocketBufferBytes);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        connectTimer_.stop();
        // Qt turns keep-alive on; its timing is the system's own (two
        // hours by default), so it is set on the descriptor itself.
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        const auto fd = static_cast<int>(socket->socketDescriptor());
        ForgetConnection();
        watch_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepIdleS_, sizeof keepIdleS_);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepIntervalS_, sizeof keepIntervalS_);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepProbes_, sizeof keepProbes_);
        deviceConnected(socket);
    });
    // A refused connect reports only an error; a dropped connection reports
    // an error and then disconnected; a clean close may report either.
    // Whichever comes first ends the connection, the other finds it ended.
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        connectTimer_.stop();
        const bool closed = error == QAbstractSocket::RemoteHostClosedError && EndedByPeerClose();
        deviceGone(socket,
                   closed ? tr("the TNC closed the connection")
                   : error == QAbstractSocket::RemoteHostClosedError ? LostText()
                                                                     : socket->errorString(),
                   !closed);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        const bool closed = EndedByPeerClose();
        deviceGone(socket, closed ? tr("the TNC closed the connection") : LostText(), !closed);
    });
    // However the socket is closed (the link stops, the connection ends),
    // the connection goes with it.
    connect(socket, &QIODevice::aboutToClose, this, [this, socket] {
        if (socket_ == socket) ForgetConnection();
    });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        if (socket_ == socket) socket_ = nullptr;
    });
    connectTimer_.start(kConnectTimeoutMs);
    socket->connectToHost(host_, port_);
    return socket;
}
