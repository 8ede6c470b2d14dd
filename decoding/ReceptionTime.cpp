// Reception times as text: UTC, ISO 8601, to the millisecond. The window and
// kss-decode both print them through here, so they always agree.

#include <cstdio>

#include "Module1.h"

namespace Module1 {
namespace {

// Floor division: -1 ms is 1969-12-31T23:59:59.999Z, not 1970-01-01.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

struct Date {
    std::int64_t year;
    int month, day;
};

// The proleptic Gregorian date of a day number (0 is 1970-01-01), counted
// in 400-year eras of 146097 days that all look alike.
Date DateOfDay(std::int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;                                            // 0..146096
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from March 1
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                                  // 0 is March
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::string FormatReceptionTime(std::int64_t ms) {
    if (ms == kNoTime) return {};
    constexpr std::int64_t kMsPerDay = 86400000;
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    // Not ms - days * kMsPerDay: near the lowest times that product is
    // below the lowest 64-bit number.
    const std::int64_t inDay = ms % kMsPerDay + (ms % kMsPerDay < 0 ? kMsPerDay : 0);
    const Date date = DateOfDay(days);
    const int hour = static_cast<int>(inDay / 3600000), minute = static_cast<int>(inDay / 60000 % 60);
    const int second = static_cast<int>(inDay / 1000 % 60), milli = static_cast<int>(inDay % 1000);
    char year[32], rest[32];
    // Years 0000-9999 as four digits; others need the expanded form.
    if (date.year >= 0 && date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(date.year));
    std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03dZ", date.month, date.day, hour, minute, second,
                  milli);
    return std::string(year) + rest;
}

}  // namespace Module1
