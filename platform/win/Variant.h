// OLE Automation variants as the metadata database exchanges them: a 16-bit type
// tag and an 8-byte payload. Only the tags Kadrel uses are given names.
//
// A VT_BSTR variant owns its string: a BSTR made by SysAllocStringByteLen (UTF-8 bytes
// on this platform, with their length kept before them, so any byte, NUL included,
// comes back exactly) and freed by VariantClear. A copy of the variant's bytes is not
// a copy of the string: only one of them may be cleared.
#pragma once

#include <cstdint>

using VARTYPE = std::uint16_t;
using DATE = double;  // days since 30 December 1899; the fraction is the time of day
using BSTR = char*;   // points at the bytes; the length sits in the 4 bytes before them

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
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
        BSTR bstrVal;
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
// Releases what the variant holds (a VT_BSTR's string; the other tags hold plain
// values) and empties it.
HRESULT VariantClear(VARIANT* v);
// Converts a broken-down time to a variant date; returns non-zero on success.
// Exact to the second: milliseconds are dropped, as the platform does.
int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* out);
// Reads the local wall clock.
void GetLocalTime(SYSTEMTIME* out);

// A new string holding `length` bytes from `bytes` (none copied when `bytes` is null)
// and a terminating NUL; null when memory runs out or the length does not fit.
BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length);
// The string's length in bytes (its terminator not counted); 0 for null.
std::uint32_t SysStringByteLen(BSTR text);
// Frees a string made by SysAllocStringByteLen; null is ignored.
void SysFreeString(BSTR text);
