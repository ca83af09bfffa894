// Plays a decoded track through a tempo filter in a graph of its own:
// PCM source (the decoder) → the filter → null renderer, from pause and run to
// the end of the stream (or until the host has heard enough), then stop.
// In the process that plays ([worker process] for acquire, [main process] for analyze);
// the decoder is read on the graph's [streaming thread].
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/cli/decode/AudioDecoder.h"
#include "platform/dshow/Interfaces.h"

namespace kadrel {

struct PlayResult {
    bool ok = false;
    std::string error;          // why it could not be played
    double audioSeconds = 0.0;  // audio delivered to the filter
    bool stoppedEarly = false;  // `enough` ended the stream before the track's end
};

// The question, asked on the streaming thread before each media sample is read
// (so after the filter has handled the one before), whether the host has heard
// enough: true ends the stream there. Empty: play to the end.
struct PlayWatch {
    std::function<bool()> enough;
};

// Frames per media sample: a tenth of a second (at most kLargestSampleFrames) unless
// `sampleFrames` says otherwise.
long framesPerSample(const PcmFormat& format, long sampleFrames);

// The bound on the frames per media sample (play/SampleFramesOption.h): a quarter of a
// second at the track's rate, and never more than kLargestSampleFrames. The default, a
// tenth of a second, always lies within it.
inline constexpr long kLargestSampleFrames = 65536;
inline constexpr long kSampleSecondsDivisor = 4;  // a quarter of a second
long largestSampleFrames(std::uint32_t sampleRate);
// Why larger samples are refused, for the option's error and a track's.
inline constexpr const char* kLargeSampleHarm =
    "the filter takes in one block of 1024 frames per media sample, so with larger samples audio piles up in "
    "its queue and the end of each track is never analysed, which can change or lose its tempo";

// [host thread] Connects `filter` between a source fed by `decoder` and a null
// renderer, and plays the track to its end or until `watch.enough` says so. A
// `sampleFrames` above largestSampleFrames() of the track's rate is refused (the error
// says the bound in seconds and frames) and nothing is played.
// The filters stay connected to nothing afterwards; the filter can be committed.
// The samples are delivered on a streaming thread that the process keeps from one
// track to the next (a track played while another is playing gets a thread of
// its own); the filter sees the same calls, in the same order, as on a new one.
PlayResult playTrack(IBaseFilter* filter, AudioDecoder& decoder, long sampleFrames, const PlayWatch& watch = {});

}  // namespace kadrel
