// The bound on --sample-frames (acquire and analyze).
//
// The filter's adapter hands the analysis at most one block of 1024 frames per
// media sample, and queues up to eight samples' worth of audio when samples are
// larger; whatever is still queued when the track ends is never analysed. With
// samples of at most 2000 frames (0.25 s at 8000 Hz, the lowest rate of ordinary
// audio, and less at every higher rate) that tail is at most 16000 frames, 2 s
// at 8000 Hz and well under a second at the usual rates, which cannot change the
// tempo of a track of ordinary length. Larger samples can: samples of 2 s leave
// 16 s unheard, enough to turn a settled tempo of a short track into none.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kadrel {

inline constexpr long kMaxSampleFrames = 2000;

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
            if (frames > kMaxSampleFrames)
                return "at most " + std::to_string(kMaxSampleFrames) +
                       " (0.25 s at 8000 Hz): the filter takes in one block of 1024 frames per media "
                       "sample, so with larger samples audio piles up in its queue and the end of each "
                       "track is never analysed, which can change or lose its tempo";
            return {};
        },
        "1.." + std::to_string(kMaxSampleFrames));
}

}  // namespace kadrel
