// A stand-in for a KISS TCP TNC, for tests and the benchmark: a server on
// 127.0.0.1 that serves each connection the next planned stream, in pieces
// of chosen sizes, with gaps, a stall part way, and a close or a drop at the
// end. Runs on the test's event loop.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace standin {

struct ServePlan {
    QByteArray bytes;
    int repeat = 1;                // serve `bytes` this many times over
    std::vector<int> pieces{4096}; // piece sizes, used in turn
    int gapMs = 0;                 // pause after every piece
    qint64 stallAt = -1;           // after this many bytes ...
    int stallMs = 0;               // ... send nothing for this long
    bool drop = false;             // at the end reset the connection instead of closing it
    bool keepOpen = false;         // at the end leave the connection open
};

// Runs the event loop until `done()` holds or `ms` have passed.
template <class Pred>
bool WaitFor(Pred done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Runs the event loop for `ms`.
inline void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Sender : public QObject {
public:
    Sender(QTcpSocket* socket, ServePlan plan) : QObject(socket), socket_(socket), plan_(std::move(plan)) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { Next(); });
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (waitingForWrite_ && socket_->bytesToWrite() == 0) {
                waitingForWrite_ = false;
                timer_.start(Pause());
            }
        });
        total_ = static_cast<qint64>(plan_.bytes.size()) * plan_.repeat;
        timer_.start(0);
    }

private:
    int Pause() {
        if (plan_.stallAt >= 0 && !stalled_ && sent_ >= plan_.stallAt) {
            stalled_ = true;
            return plan_.stallMs;
        }
        return plan_.gapMs;
    }
    void Next() {
        if (sent_ >= total_) {
            Finish();
            return;
        }
        const int want = plan_.pieces[pieceIndex_++ % plan_.pieces.size()];
        qint64 n = std::min<qint64>(want, total_ - sent_);
        if (plan_.stallAt >= 0 && !stalled_ && sent_ < plan_.stallAt) n = std::min(n, plan_.stallAt - sent_);
        const qint64 size = plan_.bytes.size();
        qint64 left = n;
        while (left > 0) {
            const qint64 at = (sent_ + (n - left)) % size;
            const qint64 run = std::min(left, size - at);
            socket_->write(plan_.bytes.constData() + at, run);
            left -= run;
        }
        sent_ += n;
        waitingForWrite_ = true;  // the next piece goes once this one is out
    }
    void Finish() {
        if (plan_.keepOpen) return;
        if (plan_.drop) {
            socket_->abort();
        } else {
            socket_->disconnectFromHost();
        }
    }

    QTcpSocket* socket_;
    ServePlan plan_;
    QTimer timer_;
    qint64 sent_ = 0;
    qint64 total_ = 0;
    std::size_t pieceIndex_ = 0;
    bool stalled_ = false;
    bool waitingForWrite_ = false;
};

class TncStandIn : public QObject {
public:
    TncStandIn() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                sockets_.push_back(socket);
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (plans_.empty()) {
                    socket->disconnectFromHost();  // nothing planned: close at once
                    continue;
                }
                new Sender(socket, std::move(plans_.front()));
                plans_.pop_front();
            }
        });
    }
    ~TncStandIn() override {
        for (auto& s : sockets_)
            if (s) s->abort();
    }

    // Listens on 127.0.0.1 (port 0: any free port).
    bool Listen(quint16 port = 0) { return server_.listen(QHostAddress::LocalHost, port); }
    void StopListening() { server_.close(); }
    quint16 Port() const { return server_.serverPort(); }
    void Add(ServePlan plan) { plans_.push_back(std::move(plan)); }
    int Connections() const { return connections_; }
    // Resets every connection it has served.
    void DropAll() {
        for (auto& s : sockets_)
            if (s) s->abort();
    }

private:
    QTcpServer server_;
    std::deque<ServePlan> plans_;
    std::vector<QPointer<QTcpSocket>> sockets_;
    int connections_ = 0;
};

}  // namespace standin
