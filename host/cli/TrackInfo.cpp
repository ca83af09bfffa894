/*
 * Reduces a file's tags to artist, title and length, and joins the first two into the text to
 * display.
 */
#include "host/cli/TrackInfo.h"

#include "host/cli/decode/DecoderLibraryLoader.h"

namespace kadrel {

TrackInfo readTrackInfo(const std::string& path) {
    TrackTags tags = readTrackTags(path);
    return TrackInfo{std::move(tags.artist), std::move(tags.title), tags.seconds};
}

std::string displayName(const TrackInfo& info) {
    // An artist without a title gives no name at all.
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
