#include "host/cli/files/TrackInfo.h"

#include "host/cli/decode/AudioDecoder.h"

namespace kadrel {

std::optional<TrackInfo> readTrackInfo(const std::string& path) {
    AudioDecoder decoder;
    if (decoder.open(path)) return std::nullopt;
    return decoder.tags();
}

std::string displayName(const TrackInfo& info) {
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
