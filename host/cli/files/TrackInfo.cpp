#include "host/cli/files/TrackInfo.h"

#include "host/cli/decode/DecoderLibraryLoader.h"

namespace kadrel {

TrackInfo readTrackInfo(const std::string& path) { return readTrackTags(path); }

std::string displayName(const TrackInfo& info) {
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
