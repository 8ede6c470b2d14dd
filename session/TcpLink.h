// A TNC that offers KISS over TCP (a hardware TNC's network port, a
// software TNC, an SDR decoder).
#pragma once

#include <QTimer>

#include "KissLink.h"

class QTcpSocket;

class TcpLink final : public KissLink {
    Q_OBJECT
public:
    // A connect that gets no answer in this time counts as failed.
    static constexpr int kConnectTimeoutMs = 15000;

    TcpLink(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TcpLink() override;

    QString host() const { return host_; }
    quint16 port() const { return port_; }
    QString peer() const override;

protected:
    QIODevice* openDevice(QString& error, bool& ready) override;

private:
    QString host_;
    quint16 port_;
    QTcpSocket* socket_ = nullptr;
    QTimer connectTimer_;
};
