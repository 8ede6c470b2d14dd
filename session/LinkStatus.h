// Words about a live link that the window's status line and kss-decode
// share, and the setting for how long a link may stay quiet.
#pragma once

#include <QString>

#include <cstdint>

#include "RunReport.h"

class QSettings;

// The settings key (seconds, 0: never) of the quiet period: how long nothing
// may arrive on an open connection before that is said.
inline constexpr const char* kQuietPeriodKey = "live/quietSeconds";

// The quiet period the settings hold, in milliseconds for
// KissLink::setQuietPeriod(); KissLink::kDefaultQuietMs when not set or not
// a number of seconds.
int QuietPeriodSetting(const QSettings& settings);

// "nothing received for 2 min 5 s": how long a link has been quiet.
QString QuietText(std::int64_t ms);

// The same for a link's report: empty unless the link is connected and
// quiet past its period.
QString LinkQuietText(const LinkReport& report);
