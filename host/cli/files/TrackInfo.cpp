/*
 * Anything truthy from the decoder's open counts as failure and gives nullopt; otherwise its tags
 * are returned.
 */
#include "host/cli/files/TrackInfo.h"

#include "host/cli/decode/AudioDecoder.h"

namespace kadrel {

std::optional<TrackInfo> readTrackInfo(const std::string& path) {
    AudioDecoder decoder;
    if (decoder.open(path)) return std::nullopt;
    return decoder.tags();
}

}  // namespace kadrel
