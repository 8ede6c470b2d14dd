#include "TcpLink.h"

#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// What Qt reads ahead from the socket for us. Bounded, so that while the
// link stops reading (too many bytes wait to be decoded) the kernel's
// buffers fill and TCP makes the peer wait instead of our memory growing.
constexpr qint64 kSocketBufferBytes = 1024 * 1024;
}  // namespace

TcpLink::TcpLink(const QString& host, quint16 port, QObject* parent) : KissLink(parent), host_(host), port_(port) {
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] {
        if (socket_) deviceGone(socket_, tr("no answer within %1 s").arg(kConnectTimeoutMs / 1000));
    });
}

TcpLink::~TcpLink() {
    blockSignals(true);
    stop();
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
        deviceGone(socket, error == QAbstractSocket::RemoteHostClosedError ? tr("the TNC closed the connection")
                                                                          : socket->errorString());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        deviceGone(socket, tr("the TNC closed the connection"));
    });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        if (socket_ == socket) socket_ = nullptr;
    });
    connectTimer_.start(kConnectTimeoutMs);
    socket->connectToHost(host_, port_);
    return socket;
}
