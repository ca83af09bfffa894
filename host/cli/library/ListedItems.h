// An item of the library as it is listed and exported (library/StoredTrack.h): what is
// stored, with its tempo and alternative in the user's range, its states, and a look at
// whether its file is there. `show` (table, JSON, CSV, M3U), the report page and
// `kadrel serve` all iterate over these, and a query (library/Query.h) picks among
// them. Made from what the library stores alone: the file is looked at (present or
// not) but never opened. [main process]
#pragma once

#include <optional>
#include <string>

#include "host/cli/library/StoredTrack.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// The score ratio at or above which a measured tempo counts as tentative, unless saved
// otherwise (`kadrel config tentative`).
inline constexpr double kDefaultTentativeRatio = 0.5;

// The saved threshold: value "Tentative" (a decimal number from 0 to 1, as text) under
// HKEY_CURRENT_USER\SOFTWARE\Kadrel.
inline constexpr const char* kTentativeValue = "Tentative";
// The saved threshold, else kDefaultTentativeRatio; a saved value that is not a number
// from 0 to 1 is an error (LibraryError) naming it.
double savedTentativeRatio();
// Saves `ratio` (0 to 1, else std::invalid_argument); nullopt removes the setting.
void saveTentativeRatio(const std::optional<double>& ratio);

// What a listing needs besides the stored values: the user's tempo range and the
// tentative threshold.
struct ListingRules {
    std::optional<TempoRange> range;
    double tentativeRatio = kDefaultTentativeRatio;
};

// The rules as saved: `rangeOption` when given, else the saved range
// (RangeSetting.h: effectiveRange, whose errors it throws), and the saved tentative
// threshold, else kDefaultTentativeRatio.
ListingRules listingRules(const std::optional<TempoRange>& rangeOption = std::nullopt);

// The item with its tempo and alternative in the rules' range, its stored tags moved
// into `info`, and its states; the file is looked at (present or not) but not opened.
ListedItem listedItem(StoredTrack stored, bool inLibrary, const ListingRules& rules);

}  // namespace kadrel
