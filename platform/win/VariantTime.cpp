// Broken-down time and automation dates, and the local clock.
#include "platform/win/VariantTime.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1 January 1970 back to the automation epoch, 30 December 1899.
constexpr std::int64_t kEpochToUnixDays = 25569;
constexpr std::int64_t kFirstDay = -657434;  // 1 January 100
constexpr std::int64_t kLastDay = 2958465;   // 31 December 9999

// Days since 1 January 1970 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // comes last, shifting no other month.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days before a month counted from March: 0 for March, 155 / 5 = 31 for April, 308 / 5 = 61
    // for May. Adding -3 wraps in unsigned arithmetic and still lands on the right index.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years, 146097 days. 1 January 1970 gives era 4 and day 135080, together
    // 719468, so the subtraction makes it day 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460, the leap day ending year 3,
    // becomes 1459 and stays in year 3; undivided by that correction it would open year 4.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Indexes 10 and 11 are January and February, which the return below moves into the next
    // calendar year.
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

bool validFields(const SYSTEMTIME& t) {
    // The month is tested before daysInMonth uses it as an array index. Weekday and milliseconds
    // are not checked.
    return t.wYear >= 100 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
           t.wSecond < 60;
}

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* out) {
    if (time == nullptr || out == nullptr || !validFields(*time)) return 0;
    const std::int64_t days =
        daysFromCivil(time->wYear, time->wMonth, time->wDay) + kEpochToUnixDays;
    const std::int64_t seconds = time->wHour * 3600 + time->wMinute * 60 + time->wSecond;
    // The fraction moves away from zero on negative days: 28 December 1899, 18:00 is day -2 and
    // becomes -2.75.
    const double fraction = static_cast<double>(seconds) / kSecondsPerDay;
    *out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return 1;
}

int VariantTimeToSystemTime(DATE date, SYSTEMTIME* out) {
    if (out == nullptr || !std::isfinite(date)) return 0;
    // Bounds the value before the integer cast, which is undefined for a double out of range. The
    // extra day below lets in times on the first day, such as -657434.75.
    if (date < static_cast<double>(kFirstDay) - 1.0 ||
        date >= static_cast<double>(kLastDay) + 1.0) {
        return 0;
    }
    std::int64_t days = static_cast<std::int64_t>(date);  // toward zero: the date's own day
    std::int64_t seconds =
        std::llround(std::fabs(date - static_cast<double>(days)) * kSecondsPerDay);
    // Day -2.999999 rounds to 86400 seconds, so it becomes midnight of day -1; adding one is right
    // for either sign.
    if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight
        seconds -= kSecondsPerDay;
        days += 1;
    }
    // Checked again because -657435.0 passes the first test, and rounding can carry the last day
    // past the end. Nothing is written to out before this point.
    if (days < kFirstDay || days > kLastDay) return 0;
    const CivilDate civil = civilFromDays(days - kEpochToUnixDays);
    out->wYear = static_cast<std::uint16_t>(civil.year);
    out->wMonth = static_cast<std::uint16_t>(civil.month);
    out->wDay = static_cast<std::uint16_t>(civil.day);
    // The remainder can be negative, hence the added 7. Day -1 gives 12 % 7 = 5, a Friday.
    out->wDayOfWeek =
        static_cast<std::uint16_t>(((days % 7) + 7 + 6) % 7);  // the epoch was a Saturday
    out->wHour = static_cast<std::uint16_t>(seconds / 3600);
    out->wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
    out->wSecond = static_cast<std::uint16_t>(seconds % 60);
    out->wMilliseconds = 0;
    return 1;
}

void GetLocalTime(SYSTEMTIME* out) {
    if (out == nullptr) return;
    struct timespec now {};
    // One reading supplies both the calendar fields and the milliseconds, so they agree even when
    // a second turns over.
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    out->wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    out->wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    out->wDay = static_cast<std::uint16_t>(local.tm_mday);
    out->wHour = static_cast<std::uint16_t>(local.tm_hour);
    out->wMinute = static_cast<std::uint16_t>(local.tm_min);
    out->wSecond =
        static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap seconds
    out->wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}
