/*
 * Reads the quiet-period setting (in seconds) and puts a quiet duration into words. LinkQuietText
 * does so only for a connected link whose report carries a quiet time.
 */
#include "LinkStatus.h"

#include <QCoreApplication>
#include <QSettings>

#include "KissLink.h"

int QuietPeriodSetting(const QSettings& settings) {
    bool ok = false;
    const qint64 seconds = settings.value(QLatin1String(kQuietPeriodKey)).toLongLong(&ok);
    // A day at most: beyond it the link would as well never say so.
    if (!ok || seconds < 0 || seconds > 24 * 3600) return KissLink::kDefaultQuietMs;
    // Capped at a day, this is at most 86,400,000 ms, which fits an int; 90 gives 90000, and 0
    // gives 0 (never).
    return static_cast<int>(seconds * 1000);
}

QString QuietText(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    QString amount;
    if (s < 60) {
        amount = QCoreApplication::translate("LinkStatus", "%1 s").arg(s);
    } else if (s < 3600) {
        // For whole minutes the seconds are dropped: 120000 ms gives "2 min", and 125000 gives "2
        // min 5 s".
        amount = s % 60 == 0 ? QCoreApplication::translate("LinkStatus", "%1 min").arg(s / 60)
                             : QCoreApplication::translate("LinkStatus", "%1 min %2 s").arg(s / 60).arg(s % 60);
    } else {
        amount = QCoreApplication::translate("LinkStatus", "%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
    }
    return QCoreApplication::translate("LinkStatus", "nothing received for %1").arg(amount);
}

QString LinkQuietText(const LinkReport& report) {
    if (report.phase != LinkReport::Phase::Connected || report.quietMs <= 0) return {};
    return QuietText(report.quietMs);
}
