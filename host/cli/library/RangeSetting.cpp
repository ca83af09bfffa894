/*
 * Chooses the tempo range in force and keeps the user's own as "LO-HI" text in the registry, which
 * is parsed anew at each use.
 */
#include "host/cli/library/RangeSetting.h"

#include "host/cli/library/Library.h"
#include "host/cli/library/UserSettings.h"

namespace kadrel {

std::optional<TempoRange> effectiveRange(const std::optional<TempoRange>& option) {
    // A given option returns before the registry is read, so a broken saved setting cannot stop a
    // command that names its range.
    if (option) return option;
    std::string why;
    const std::string saved = savedRangeText();
    // A missing value and an empty one both mean no range.
    if (saved.empty()) return std::nullopt;
    std::optional<TempoRange> r = TempoRange::parse(saved, &why);
    if (!r)
        throw LibraryError("the saved tempo range \"" + saved + "\" cannot be used (" + why +
                           "); set it again with: kadrel config range LO-HI");
    return r;
}

std::string savedRangeText() { return readUserSetting(kSettingsKey, kRangeValue).value_or(""); }

void saveRange(const std::optional<TempoRange>& range) {
    if (range)
        writeUserSetting(kSettingsKey, kRangeValue, range->text());
    else
        removeUserSetting(kSettingsKey, kRangeValue);
}

}  // namespace kadrel
