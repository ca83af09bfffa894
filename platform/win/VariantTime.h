// Automation dates back to broken-down time, for hosts that show stored dates. The
// forward conversion, VariantInit, VariantClear and GetLocalTime are declared in
// platform/win/Variant.h.
//
// An automation date counts days from 30 December 1899; the fraction is the time of
// day. Before that day the whole part is negative and the fraction still counts forward
// through the day: -1.25 is 29 December 1899, 06:00. Dates run from 1 January 100 to
// 31 December 9999.
#pragma once

#include "platform/win/Variant.h"

// [any thread] Converts `date` to broken-down time, rounded to the nearest second
// (milliseconds 0; the day of the week filled in). Returns non-zero on success, 0 for
// a null argument, a date that is not a number, or one outside the range above.
int VariantTimeToSystemTime(DATE date, SYSTEMTIME* out);
