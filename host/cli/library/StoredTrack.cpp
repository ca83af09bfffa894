#include "host/cli/library/StoredTrack.h"

namespace kadrel {

bool StoredTrack::isHandSet() const { return handSet && *handSet == kHandSetByHand; }

bool StoredTrack::isUnsettled() const {
    if (settled) return !*settled;
    return tempo && *tempo < 0;
}

std::string displayName(const TrackInfo& info) {
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
