/*
 * Opens a serial device as the byte source of a KISS link, read-only, at the chosen baud with
 * eight data bits, no parity, one stop bit and no flow control. openDevice reports any failure
 * through its error text and a null return, and otherwise hands the port back ready at once. Later
 * port errors end the connection through deviceGone.
 */
#include "SerialLink.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

namespace {
// What Qt reads ahead from the port for us (see TcpLink).
constexpr qint64 kPortBufferBytes = 1024 * 1024;
}  // namespace

SerialLink::SerialLink(const QString& device, qint32 baud, QObject* parent)
    : KissLink(parent), device_(device), baud_(baud) {}

SerialLink::~SerialLink() {
    // Signals are blocked first so that stop() tells no listener while the link is being
    // destroyed.
    blockSignals(true);
    stop();
}

QString SerialLink::peer() const { return tr("%1 at %2 baud").arg(device_).arg(baud_); }

QStringList SerialLink::AvailableDevices() {
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) devices << info.systemLocation();
    devices.sort();
    return devices;
}

QIODevice* SerialLink::openDevice(QString& error, bool& ready) {
    auto* port = new QSerialPort(this);
    port->setPortName(device_);
    port->setReadBufferSize(kPortBufferBytes);
    if (!port->open(QIODevice::ReadOnly)) {
        error = port->errorString();
        delete port;
        return nullptr;
    }
    // Settings apply only to an open port, and the first that fails gives its error.
    if (!port->setBaudRate(baud_) || !port->setDataBits(QSerialPort::Data8) || !port->setParity(QSerialPort::NoParity) ||
        !port->setStopBits(QSerialPort::OneStop) || !port->setFlowControl(QSerialPort::NoFlowControl)) {
        error = port->errorString();
        port->close();
        delete port;
        return nullptr;
    }
    // A device that goes away (unplugged) reports a resource error; so does
    // a pseudo-terminal whose other side is closed.
    connect(port, &QSerialPort::errorOccurred, this, [this, port](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError) return;
        // An unplugged adapter such as /dev/ttyUSB0 gives ResourceError, or leaves no file at the
        // path, and is reported as gone.
        const bool vanished = e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
                              !QFileInfo::exists(device_);
        deviceGone(port, vanished ? tr("the device went away") : port->errorString(), !vanished);
    });
    // Unlike TcpLink, which waits for connected, a serial port is usable as soon as it opens.
    ready = true;
    return port;
}
