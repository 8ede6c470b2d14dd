// A TNC that offers KISS over TCP (a hardware TNC's network port, a
// software TNC, an SDR decoder).
//
// A TNC that vanishes without closing the connection (its power cut, the
// Wi-Fi gone) would leave the link connected for ever: the link never sends,
// so nothing would ever fail. TCP keep-alive asks the peer's system after
// kKeepAliveIdleS quiet seconds, then every kKeepAliveIntervalS, and after
// kKeepAliveProbes unanswered probes the connection is dropped (about a
// minute in all) and tried again like any other.
#pragma once

#include <QTimer>

#include "KissLink.h"

class QTcpSocket;

class TcpLink final : public KissLink {
    Q_OBJECT
public:
    // A connect that gets no answer in this time counts as failed.
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kKeepAliveIdleS = 30;
    static constexpr int kKeepAliveIntervalS = 10;
    static constexpr int kKeepAliveProbes = 3;

    TcpLink(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TcpLink() override;

    QString host() const { return host_; }
    quint16 port() const { return port_; }
    QString peer() const override;
    // Keep-alive for the next connections, in seconds and probes.
    void setKeepAlive(int idleS, int intervalS, int probes);

protected:
    QIODevice* openDevice(QString& error, bool& ready) override;

private:
    bool EndedByPeerClose() const;
    static QString LostText();
    void ForgetConnection();

    QString host_;
    quint16 port_;
    QTcpSocket* socket_ = nullptr;
    QTimer connectTimer_;
    int keepIdleS_ = kKeepAliveIdleS;
    int keepIntervalS_ = kKeepAliveIntervalS;
    int keepProbes_ = kKeepAliveProbes;
    int watch_ = -1;  // our own descriptor of the connection, see EndedByPeerClose
};
