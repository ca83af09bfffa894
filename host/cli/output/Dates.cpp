#include "host/cli/output/Dates.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/win/VariantTime.h"

namespace kadrel {

DATE toVariantDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    st.wDay = static_cast<std::uint16_t>(local.tm_mday);
    st.wHour = static_cast<std::uint16_t>(local.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(local.tm_min);
    st.wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    DATE d = 0;
    SystemTimeToVariantTime(&st, &d);
    return d;
}

std::string formatDate(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) return "?";
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{st.wYear}, unsigned{st.wMonth},
                  unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond});
    return b;
}

namespace {

// The local zone's UTC offset in seconds at a local time. mktime reads the zone's rules
// again on every call (a file read); a listing asks for the same few hours again and
// again, so offsets are kept by the half hour they fall in (zones change their offset on
// the hour or the half hour).
long utcOffsetAt(DATE date, std::tm local) {
    constexpr std::size_t kMostKept = 4096;
    static std::mutex lock;
    static std::unordered_map<long long, long> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const auto halfHour = static_cast<long long>(std::floor(date * 48.0));
    if (const auto found = kept.find(halfHour); found != kept.end()) return found->second;
    long offset = 0;
    if (std::mktime(&local) != static_cast<std::time_t>(-1)) offset = local.tm_gmtoff;
    if (kept.size() >= kMostKept) kept.clear();
    kept.emplace(halfHour, offset);
    return offset;
}

}  // namespace

std::string formatIsoDate(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) return "?";
    std::tm local{};
    local.tm_year = st.wYear - 1900;
    local.tm_mon = st.wMonth - 1;
    local.tm_mday = st.wDay;
    local.tm_hour = st.wHour;
    local.tm_min = st.wMinute;
    local.tm_sec = st.wSecond;
    local.tm_isdst = -1;
    const long offset = utcOffsetAt(date, local);
    const char sign = offset < 0 ? '-' : '+';
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", unsigned{st.wYear}, unsigned{st.wMonth},
                  unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond}, sign, minutes / 60,
                  minutes % 60);
    return b;
}

}  // namespace kadrel
