// The bound on --sample-frames (acquire and analyze).
//
// The filter's adapter hands the analysis at most one block of 1024 frames per
// media sample, and queues up to eight samples' worth of audio when samples are
// larger; whatever is still queued when the track ends is never analysed. With
// samples of at most a quarter of a second that tail is at most 2 s, which cannot
// change the tempo of a track of ordinary length; larger samples can: samples of
// 2 s leave 16 s unheard, enough to turn a settled tempo of a short track into
// none. The bound is one of time, so it depends on the track's rate: 2000 frames at
// 8000 Hz, 11025 at 44.1 kHz. The default, a tenth of a second (4410 frames at
// 44.1 kHz), lies within it at every rate, so passing the default by hand is taken.
//
// Here the option's text is checked as a whole number from 1 to kLargestSampleFrames
// (the most any rate allows, and the default's own ceiling); the bound of each track's
// rate is checked where the track is played (playTrack, TrackPlayer.h).
// Constants only: [any thread].
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/cli/play/TrackPlayer.h"

namespace kadrel {

// The bound as the help and the errors say it.
inline std::string sampleFramesBoundText() {
    return "at most a quarter of a second of the track's audio (2000 frames at 8000 Hz, 11025 at 44.1 kHz, 12000 at "
           "48 kHz) and " +
           std::to_string(kLargestSampleFrames) + " frames";
}

inline CLI::Validator sampleFramesBound() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            long frames = 0;
            std::size_t used = 0;
            try {
                frames = std::stol(text, &used);
            } catch (const std::exception&) {
                return "a whole number of frames is wanted, not \"" + text + "\"";
            }
            if (used != text.size()) return "a whole number of frames is wanted, not \"" + text + "\"";
            if (frames < 1) return "at least 1 frame is wanted";
            if (frames > kLargestSampleFrames) return sampleFramesBoundText() + ": " + kLargeSampleHarm;
            return {};
        },
        "1.." + std::to_string(kLargestSampleFrames));
}

}  // namespace kadrel
