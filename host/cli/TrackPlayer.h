// Plays a decoded track through a tempo filter in a graph of its own:
// PCM source (the decoder) → the filter → null renderer, from pause and run to
// the end of the stream, then stop.
#pragma once

#include <string>

#include "host/cli/decode/AudioDecoder.h"
#include "platform/dshow/Interfaces.h"

namespace kadrel {

struct PlayResult {
    bool ok = false;
    std::string error;           // why it could not be played
    double audioSeconds = 0.0;   // audio delivered to the filter
};

// Frames per media sample: a tenth of a second (at most 65536 frames) unless
// `sampleFrames` says otherwise.
long framesPerSample(const PcmFormat& format, long sampleFrames);

// [host thread] Connects `filter` between a source fed by `decoder` and a null
// renderer, and plays the whole track. The filter stays connected to nothing
// afterwards and can be committed.
PlayResult playTrack(IBaseFilter* filter, AudioDecoder& decoder, long sampleFrames);

}  // namespace kadrel
