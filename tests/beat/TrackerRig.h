// A beat tracker between a FrameSource and a FrameCapture, configured for the
// format the source announces. Estimates are recorded as they happen.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "beat/BeatTrackerNode.h"
#include "tests/beat/FrameNodes.h"

struct TrackerRig {
    TrackerRig(float sampleRate, std::uint16_t channelCount, std::uint32_t frameSize, std::int32_t hopSize) {
        source.setFormat(sampleRate, channelCount, frameSize, hopSize);
        source.connect(0, &tracker, 0);
        tracker.connect(0, &capture, 0);
        tracker.updateFormats();
        tracker.setEstimateObserver([this](const EstimateReport& r) { estimates.push_back(r); });
    }

    // Publishes one frame (one vector per channel) and lets the chain run.
    NodeStatus push(std::vector<std::vector<float>> channels) {
        source.channels = std::move(channels);
        return source.run();
    }

    // Feeds a steady pulse at the onset level: o = 1 on the frame nearest
    // each beat (the first at frame 0), 0 on every other frame.
    void feedPulse(double bpm, double seconds) {
        const double framesPerSecond = tracker.sampleRate / static_cast<float>(tracker.hopSize);
        const auto frames = static_cast<long>(seconds * framesPerSecond);
        const double beatFrames = 60.0 / bpm * framesPerSecond;
        long nextBeat = 0;
        int beat = 0;
        for (long f = 0; f < frames; ++f) {
            const bool onBeat = f == nextBeat;
            if (onBeat) nextBeat = std::lround(++beat * beatFrames);
            tracker.processOnsetStrength(onBeat ? 1.0f : 0.0f);
        }
    }

    // 1-based number of the first estimate after which the tracker was
    // settled, or 0.
    int settledAtEstimate() const {
        for (std::size_t i = 0; i < estimates.size(); ++i)
            if (estimates[i].settled) return static_cast<int>(i + 1);
        return 0;
    }

    FrameSource source;
    BeatTrackerNode tracker{"BeatTracker"};
    FrameCapture capture;
    std::vector<EstimateReport> estimates;
};
