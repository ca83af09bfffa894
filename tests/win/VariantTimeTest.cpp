#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/win/VariantTime.h"

namespace {

// Does no checking, which lets the tests build impossible dates. wDayOfWeek stays 0, so the
// conversion to a DATE has to work without it.
SYSTEMTIME at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    t.wMilliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

// The weekday, with Sunday as 0, is kept apart from time because at() does not set it; it is
// compared when converting back.
struct DateCase {
    SYSTEMTIME time;
    DATE date;
    int dayOfWeek;
};

// The time of day is seconds over 86400: 08:30:15 is 30615 seconds, and noon gives the .5 in
// 36526.5. The years 100 and 9999 are the ends of the accepted range.
const DateCase kDates[] = {
    {at(1899, 12, 30), 0.0, 6},
    {at(1900, 1, 1), 2.0, 1},
    {at(2000, 1, 1, 12), 36526.5, 6},
    {at(2024, 2, 29, 18), 45351.75, 4},
    {at(1899, 12, 29, 6), -1.25, 5},  // before the epoch the fraction still counts forward
    {at(100, 1, 1), -657434.0, 5},
    {at(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0, 5},
    {at(2023, 6, 15, 8, 30, 15), 45092.0 + (8 * 3600 + 30 * 60 + 15) / 86400.0, 4},
};

TEST(VariantTime, ConvertsBrokenDownTimeExactlyToTheSecond) {
    for (const DateCase& c : kDates) {
        // A value no row expects, so a call that reports success without writing is noticed.
        DATE date = -99999.0;
        ASSERT_NE(SystemTimeToVariantTime(&c.time, &date), 0) << c.date;
        EXPECT_DOUBLE_EQ(date, c.date);
        SYSTEMTIME withMilliseconds = c.time;
        withMilliseconds.wMilliseconds = 999;  // dropped, as the platform does
        ASSERT_NE(SystemTimeToVariantTime(&withMilliseconds, &date), 0);
        EXPECT_DOUBLE_EQ(date, c.date);
    }
}

TEST(VariantTime, RejectsInvalidFields) {
    const SYSTEMTIME invalid[] = {
        at(2023, 0, 1),           at(2023, 13, 1), at(2023, 1, 0),     at(2023, 2, 29),
        at(1900, 2, 29),          at(2023, 4, 31), at(2023, 1, 1, 24), at(2023, 1, 1, 0, 60),
        at(2023, 1, 1, 0, 0, 60), at(99, 12, 31),  at(10000, 1, 1),
    };
    for (const SYSTEMTIME& t : invalid) {
        DATE date = 123.0;
        EXPECT_EQ(SystemTimeToVariantTime(&t, &date), 0) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    }
    const SYSTEMTIME fine = at(2000, 2, 29);
    DATE date = 0;
    EXPECT_NE(SystemTimeToVariantTime(&fine, &date), 0);
    EXPECT_EQ(SystemTimeToVariantTime(nullptr, &date), 0);
    EXPECT_EQ(SystemTimeToVariantTime(&fine, nullptr), 0);
}

TEST(VariantTime, ConvertsDatesBack) {
    for (const DateCase& c : kDates) {
        SYSTEMTIME t{};
        ASSERT_NE(VariantTimeToSystemTime(c.date, &t), 0) << c.date;
        EXPECT_EQ(t.wYear, c.time.wYear) << c.date;
        EXPECT_EQ(t.wMonth, c.time.wMonth) << c.date;
        EXPECT_EQ(t.wDay, c.time.wDay) << c.date;
        EXPECT_EQ(t.wHour, c.time.wHour) << c.date;
        EXPECT_EQ(t.wMinute, c.time.wMinute) << c.date;
        // Most fractions of a day are not exact in binary, so the seconds match only if the
        // conversion rounds; cutting off could give 14 instead of 15.
        EXPECT_EQ(t.wSecond, c.time.wSecond) << c.date;
        EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.date;
    }
    SYSTEMTIME t{};
    // The fraction stands for 86399.8 seconds, which rounds to a full 86400 and must carry into
    // day 1, 31 December 1899, instead of giving hour 24.
    ASSERT_NE(VariantTimeToSystemTime(1.0 - 0.2 / 86400.0, &t), 0);  // rounds up across midnight
    EXPECT_EQ(t.wDay, 31);
    EXPECT_EQ(t.wMonth, 12);
    EXPECT_EQ(t.wHour, 0);
    // NaN compares false with every bound, so a plain test for too small or too large would let it
    // through.
    for (const DATE bad : {-657436.0, 2958466.0, std::nan("")}) EXPECT_EQ(VariantTimeToSystemTime(bad, &t), 0) << bad;
}

TEST(VariantTime, LocalTimeIsTheWallClock) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    DATE fromClock = 0;
    DATE fromLibrary = 0;
    ASSERT_NE(SystemTimeToVariantTime(&now, &fromClock), 0);
    const SYSTEMTIME expected =
        at(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    ASSERT_NE(SystemTimeToVariantTime(&expected, &fromLibrary), 0);
    EXPECT_LT(std::fabs(fromClock - fromLibrary) * 86400.0, 5.0);
    // The day of the week of the date the clock gave, not of a second reading that
    // may lie past midnight.
    std::tm sameDay{};
    sameDay.tm_year = now.wYear - 1900;
    sameDay.tm_mon = now.wMonth - 1;
    sameDay.tm_mday = now.wDay;
    sameDay.tm_hour = 12;
    ASSERT_NE(timegm(&sameDay), static_cast<std::time_t>(-1));
    EXPECT_EQ(now.wDayOfWeek, sameDay.tm_wday);
}

TEST(VariantTime, InitAndClearEmptyAVariant) {
    VARIANT v;
    // A non-zero type and number give VariantInit something to wipe, so the zeros checked
    // afterwards must come from it.
    v.vt = VT_R8;
    v.wReserved1 = 7;
    v.dblVal = 120.0;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.payload, 0u);
    v.vt = VT_DATE;
    v.date = 36526.5;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.payload, 0u);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
