/*
 * Decides when to show a desktop notice for pictures that arrive, and sends it. Apply keeps the
 * set of live links from each report and, while some link is live, notices are on and the program
 * is not active, gathers the written pictures that are not copies. SendWhenDue either sends at
 * once or arms the single-shot gather_ timer, which calls it again. Send turns everything gathered
 * into one notice, names the last picture and the count, emits notified, and makes an asynchronous
 * Notify call on the session bus.
 */
#include "PictureNotifier.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QGuiApplication>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>

#include "GalleryModel.h"

namespace {
// Read with a default of true, so notices stay on until the setting is stored as false.
const QString kSetting = QStringLiteral("Gallery/Notifications");
}

PictureNotifier::PictureNotifier(const GalleryModel* model, QObject* parent) : QObject(parent), model_(model) {
    // The default test; tests can replace it through the public member.
    programActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    gather_.setSingleShot(true);
    connect(&gather_, &QTimer::timeout, this, &PictureNotifier::SendWhenDue);
}

bool PictureNotifier::Enabled() const { return QSettings().value(kSetting, true).toBool(); }

void PictureNotifier::SetEnabled(bool enabled) { QSettings().setValue(kSetting, enabled); }

void PictureNotifier::Apply(const RunReport& report) {
    // Each link says its own state; the session is live while any is.
    if (report.link) {
        // A link counts as live in any phase but Idle; its id is dropped again once it reports
        // Idle.
        if (report.link->phase != LinkReport::Phase::Idle) liveLinks_.insert(report.link->id);
        else liveLinks_.erase(report.link->id);
    }
    // Pictures reported while the program is active, or with no live link, are never gathered and
    // never noticed later.
    if (Live() && !report.pictures.empty() && Enabled() && !programActive()) {
        for (const PictureReport& picture : report.pictures) {
            // Another link's copy of a picture noticed already is no news.
            if (!picture.written || picture.copy) continue;
            // The description wait counts from the first picture gathered for this notice, not
            // from the latest one.
            if (waiting_.empty()) waitingSince_ = QDateTime::currentMSecsSinceEpoch();
            waiting_.push_back(picture);
        }
    }
    // A description that arrived may be the one a notice waits for.
    if (!waiting_.empty()) SendWhenDue();
}

bool PictureNotifier::AwaitsDescription() const {
    if (waiting_.empty()) return false;
    const PictureReport& last = waiting_.back();
    // Only the last picture matters, because its description is the one Send puts in the body.
    return last.kind == PictureReport::Kind::Thumbnail && last.missing.empty() &&
           model_->Description(last.index).isEmpty();
}

void PictureNotifier::SendWhenDue() {
    if (waiting_.empty()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The gap since the last notice. For example, with the last notice 1000 ms ago the wait is 500
    // ms, and awaiting a description gathered 1000 ms ago raises it to max(500, 3000) = 3000 ms.
    qint64 wait = kIntervalMs - (now - lastSent_);
    // The link ended: no description will come.
    if (Live() && AwaitsDescription()) wait = std::max(wait, kDescriptionWaitMs - (now - waitingSince_));
    if (wait <= 0) {
        gather_.stop();
        Send();
    } else if (!gather_.isActive() || gather_.remainingTime() > wait) {
        gather_.start(static_cast<int>(wait));
    }
}

void PictureNotifier::Send() {
    if (waiting_.empty()) return;
    // lastSent_ starts ten intervals in the past, so the first notice is due at once.
    lastSent_ = QDateTime::currentMSecsSinceEpoch();
    // Copied before the clear, because the notice is built from the last picture after waiting_ is
    // emptied.
    const PictureReport last = waiting_.back();
    const int count = static_cast<int>(waiting_.size());
    waiting_.clear();

    const QString summary = count == 1 ? QStringLiteral("New picture: %1").arg(last.name)
                                       : QStringLiteral("%1 new pictures, the last %2").arg(count).arg(last.name);
    QString body;
    if (last.kind == PictureReport::Kind::Thumbnail) body = model_->Description(last.index);
    // The missing-chunk text goes after the description, on its own line.
    if (!last.missing.empty() || last.missingBytes > 0) {
        if (!body.isEmpty()) body += QLatin1Char('\n');
        body += GalleryModel::MissingText(last.name, last.missing, last.missingBytes);
    }
    // Emitted before the bus is tried, so it reports each notice even when no session bus is
    // connected.
    emit notified(summary, body);

    QVariantMap hints;
    hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(last.path).toString());
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kelvora-image-decoder"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The body may be read as markup by the server: its text is escaped.
    call << QStringLiteral("Kelvora Image Decoder") << replaces_ << QStringLiteral("kelvora-image-decoder")
         << summary << body.toHtmlEscaped() << QStringList() << hints << int(-1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The reply is not read; the watcher exists only so that it is deleted once the call finishes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] { watcher->deleteLater(); });
}
