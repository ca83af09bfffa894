// Dates as the library stores them (variant dates, local time) and as kadrel writes
// them for a person or another program. [any thread]: formatIsoDate keeps the zone
// offsets it has looked up, behind a lock.
#pragma once

#include <ctime>
#include <string>

#include "platform/win/Variant.h"

namespace kadrel {

// Local time as a variant date, to the second.
DATE toVariantDate(std::time_t when);
// "2026-12-22 17:45:12" for a variant date.
std::string formatDate(DATE date);
// "2026-12-22T17:45:12+01:00": the same local time in ISO 8601 with its UTC offset (the
// offset the local zone has at that time).
std::string formatIsoDate(DATE date);

}  // namespace kadrel
