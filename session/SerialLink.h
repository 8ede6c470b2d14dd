// A hardware KISS TNC on a serial port: a USB serial adapter
// (/dev/ttyUSB0), a USB modem (/dev/ttyACM0), Bluetooth (/dev/rfcomm0).
// Eight data bits, no parity, one stop bit, no flow control, as KISS TNCs
// expect. A device that vanishes (the cable pulled) ends the connection as
// a dropped TCP connection does, and is tried again the same way.
#pragma once

#include "KissLink.h"

class SerialLink final : public KissLink {
    Q_OBJECT
public:
    static constexpr qint32 kDefaultBaud = 9600;

    SerialLink(const QString& device, qint32 baud = kDefaultBaud, QObject* parent = nullptr);
    ~SerialLink() override;

    QString device() const { return device_; }
    qint32 baud() const { return baud_; }
    QString peer() const override;

    // Serial devices the system knows of now, as paths ("/dev/ttyUSB0").
    static QStringList AvailableDevices();

protected:
    QIODevice* openDevice(QString& error, bool& ready) override;

private:
    QString device_;
    qint32 baud_;
};
