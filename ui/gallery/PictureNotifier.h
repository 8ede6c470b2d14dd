// A desktop notice when a picture arrives during a live session while the
// program is not the active window: the picture's name, its description
// and the picture itself as the notice's image, through the desktop's
// notification service (org.freedesktop.Notifications on the session bus).
// Pictures that come close together share one notice. A thumbnail's
// description follows it in the stream: its notice waits for it (at most
// kDescriptionWaitMs), and a thumbnail with chunks missing names them
// instead. Off by the setting
// "Gallery/Notifications" (on unless set to false).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <set>
#include <vector>

#include "RunReport.h"

class GalleryModel;

class PictureNotifier : public QObject {
    Q_OBJECT
public:
    explicit PictureNotifier(const GalleryModel* model, QObject* parent = nullptr);

    // Call after the model took the same report.
    void Apply(const RunReport& report);

    bool Enabled() const;
    void SetEnabled(bool enabled);  // remembered
    // A live link is attached (connecting, connected or waiting).
    bool Live() const { return !liveLinks_.empty(); }
    // Pictures gathered for the next notice.
    std::size_t Waiting() const { return waiting_.size(); }

    // Whether one of the program's windows is active; a seam for tests.
    std::function<bool()> programActive;

    // Notices close together are gathered: at most one per this interval.
    static constexpr int kIntervalMs = 1500;
    // How long a complete thumbnail's notice waits for its description.
    static constexpr int kDescriptionWaitMs = 4000;

signals:
    // A notice was sent: its summary and body.
    void notified(const QString& summary, const QString& body);

private:
    void Send();
    // Sends what waits when it is due, or looks again a little later.
    void SendWhenDue();
    // The last picture waiting is a complete thumbnail whose description
    // has not arrived.
    bool AwaitsDescription() const;

    const GalleryModel* model_;
    std::set<int> liveLinks_;  // the links attached, by LinkReport::id
    std::vector<PictureReport> waiting_;
    QTimer gather_;
    qint64 lastSent_ = -kIntervalMs * 10;
    qint64 waitingSince_ = 0;
    uint replaces_ = 0;
};
