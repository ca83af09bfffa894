/*
 * Answers small questions about stored and listed tracks from their values alone.
 */
#include "host/cli/library/StoredTrack.h"

#include <string_view>

#include "host/cli/library/DecimalNumber.h"

namespace kadrel {

bool StoredTrack::isHandSet() const { return handSet && *handSet == kHandSetByHand; }

bool StoredTrack::isUnsettled() const {
    // The stored flag wins over the tempo; a negative tempo decides only where no flag was stored.
    if (settled) return !*settled;
    return tempo && *tempo < 0;
}

bool hasTempo(const ListedItem& item) { return item.shownTempo && *item.shownTempo > 0; }

std::optional<double> tagNumber(const std::string& text) {
    // Tag writers pad the number with spaces; what is between must be a decimal number.
    const std::size_t first = text.find_first_not_of(' ');
    // Empty or all blanks: there are no positions to cut between.
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(' ');
    return parseDecimal(std::string_view(text).substr(first, last - first + 1));
}

std::string displayName(const TrackInfo& info) {
    // Without a title the name is empty, even when the artist is known.
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
