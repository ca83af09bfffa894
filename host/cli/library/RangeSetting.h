// The user's own tempo range (library/TempoRange.h) as a saved setting: the per-user
// registry's value "Range" (text "LO-HI") under HKEY_CURRENT_USER\SOFTWARE\Kadrel, the
// host's own key. [main process]
#pragma once

#include <optional>
#include <string>

#include "host/cli/library/TempoRange.h"
#include "host/cli/library/UserSettings.h"

namespace kadrel {

inline constexpr const char* kRangeValue = "Range";

// The range to use: `option` when given, else the saved setting, else none. A saved
// setting that does not parse is an error (LibraryError) naming it, not something to
// pass over.
std::optional<TempoRange> effectiveRange(const std::optional<TempoRange>& option);

// The saved setting's text; empty when there is none.
std::string savedRangeText();
// Saves `range` as the setting; nullopt removes it. Throws LibraryError on failure.
void saveRange(const std::optional<TempoRange>& range);

}  // namespace kadrel
