// One item of the library as every listing shows it: `show` (table, JSON, CSV, M3U),
// the report page and `kadrel serve` all iterate over these, and a query
// (library/Query.h) picks among them. Made from what the library stores alone: the
// file is looked at (present or not) but never opened. [any thread]
#pragma once

#include <optional>
#include <string>

#include "host/cli/files/TrackInfo.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

// The score ratio at or above which a measured tempo counts as tentative, unless saved
// otherwise (`kadrel config tentative`).
inline constexpr double kDefaultTentativeRatio = 0.5;

// The saved threshold: value "Tentative" (a decimal number from 0 to 1, as text) under
// HKEY_CURRENT_USER\SOFTWARE\Kadrel.
inline constexpr const char* kTentativeValue = "Tentative";
// The saved threshold, else kDefaultTentativeRatio; a saved value that is not a number
// from 0 to 1 is an error (LibraryError) naming it. [main process]
double savedTentativeRatio();
// Saves `ratio` (0 to 1, else std::invalid_argument); nullopt removes the setting.
void saveTentativeRatio(const std::optional<double>& ratio);

// What a listing needs besides the stored values: the user's tempo range and the
// tentative threshold.
struct ListingRules {
    std::optional<TempoRange> range;
    double tentativeRatio = kDefaultTentativeRatio;
};

struct ListedItem {
    StoredTrack stored;
    bool inLibrary = true;
    FileState file = FileState::Unknown;
    std::optional<double> shownTempo;  // mapped into the range; absent or -1 as stored
    TrackInfo info;                    // the stored tags; empty for an item stored before them
    std::optional<std::string> tag;    // the stored BPM tag's text, when the file had one
    // The detector's best competing tempo at the commit, mapped into the range as the
    // tempo is, and its score over the chosen tempo's (0 to 1); absent for an item
    // measured before alternatives were kept, or without a competing peak.
    std::optional<double> alternative;
    std::optional<double> alternativeRatio;
    // A measured tempo whose alternative scores at least the tentative threshold, not
    // set by hand and not confirmed by ear.
    bool tentative = false;
    // A person confirmed the tempo now stored by ear (`set --confirm`).
    bool confirmed = false;
};

// The rules as saved: the range `rangeOption` names, else the saved one
// (TempoRange.h: effectiveRange, whose errors it throws), and the saved tentative
// threshold, else kDefaultTentativeRatio. [main process]
ListingRules listingRules(const std::string& rangeOption = "");

// The item with its tempo and alternative in the rules' range, its stored tags moved
// into `info`, and its states; the file is looked at (present or not) but not opened.
ListedItem listedItem(StoredTrack stored, bool inLibrary, const ListingRules& rules);

// Whether the item has a tempo to show: one that settled (or was set by hand).
bool hasTempo(const ListedItem& item);
// The BPM tag's text as a number, when it is one ("119", "128.50").
std::optional<double> tagNumber(const std::string& text);

}  // namespace kadrel
