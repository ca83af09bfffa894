// OLE Automation variants as the metadata database exchanges them: a 16-bit type
// tag and an 8-byte payload. Only the tags Kadrel uses are given names.
#pragma once

#include <cstdint>

using VARTYPE = std::uint16_t;
using DATE = double;  // days since 30 December 1899; the fraction is the time of day

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_I8 = 20;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int32_t lVal;
        std::int64_t llVal;
        double dblVal;
        DATE date;
        std::uint64_t payload;
    };
};
static_assert(sizeof(VARIANT) == 16, "a variant is a tag, padding and an 8-byte payload");

// Broken-down local time, to the millisecond.
struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;      // 1..12
    std::uint16_t wDayOfWeek;  // 0 = Sunday
    std::uint16_t wDay;        // 1..31
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

#include "platform/com/ComTypes.h"

// Sets the tag to VT_EMPTY and the payload to zero.
void VariantInit(VARIANT* v);
// Releases what the variant holds (nothing, for the tags above) and empties it.
HRESULT VariantClear(VARIANT* v);
// Converts a broken-down time to a variant date; returns non-zero on success.
// Exact to the second: milliseconds are dropped, as the platform does.
int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* out);
// Reads the local wall clock.
void GetLocalTime(SYSTEMTIME* out);
