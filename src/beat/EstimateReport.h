// EstimateReport: what the beat tracker tells its estimate observer after each
// tempo estimate (see BeatTrackerNode::setEstimateObserver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "beat/TempoCandidate.h"

struct EstimateReport {
    std::uint64_t framesProcessed;     // spectral frames processed since the tracker was configured
    float tempo;                       // tempo after this estimate, BPM
    float confidence;                  // smoothed confidence after this estimate
    bool settled;                      // whether the confidence has reached the threshold
    const TempoCandidate* candidates;  // this estimate's scored candidates, best first;
                                       // valid only during the observer's call
    std::size_t candidateCount;
};
