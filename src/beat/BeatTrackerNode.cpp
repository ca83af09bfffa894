/*
 * Estimates the tempo of a stream of spectra while handing each block on unchanged in format. A
 * format change leads through configure, which sizes the buffers and bands or leaves the node as a
 * plain pass-through. After that, each frame's power becomes compressed magnitudes, their change
 * since the last frame feeds the onset bands, and a countdown in frames decides when the tempo is
 * estimated. Onset strengths can also be fed in directly, and they drive the same countdown.
 */
#include "beat/BeatTrackerNode.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "graph/GraphLock.h"

namespace {

constexpr float StartTempoBpm = 120.0f;
constexpr float FirstEstimateMs = 2000.0f;
// The highest sample rate the tracker analyses; far above any audio format.
constexpr float MaxTrackedRate = 1.0e6f;

}  // namespace

// The zero sizes and rate differ from those of a usable format, so the first one to arrive
// triggers configure.
BeatTrackerNode::BeatTrackerNode(const char* nodeName)
    : SpectrumNode(nodeName),
      channelCount(0),
      frameSize(0),
      binCount(0),
      hopSize(0),
      sampleRate(0.0f),
      historyDepth(2),
      historyIndex(0),
      minBpm(73.0f),
      maxBpm(145.0f),
      lagCount(0),
      bandCount(1),
      tempoBpm(StartTempoBpm),
      smoothedConfidence(0.0f),
      confidenceThreshold(30.0f),
      framesUntilEstimate(0),
      estimatePeriodMs(1000.0f),
      configured(0),
      searching(1),
      currentCandidates(&candidateListA),
      previousCandidates(&candidateListB),
      framesProcessed(0) {
    for (std::int32_t b = 0; b < bandCount; ++b) bands.push_back(std::make_unique<OnsetBand>());
    bands[0]->setRange(50.0f, 11000.0f);
    const auto count = static_cast<std::int32_t>(maxBpm) - static_cast<std::int32_t>(minBpm) + 1;
    // Both lists hold the same tempo at the same index: 145 - 73 + 1 = 73 entries, one BPM apart.
    for (std::int32_t i = 0; i < count; ++i) {
        candidateListA.push_back({minBpm + static_cast<float>(i), 0.0f});
        candidateListB.push_back({minBpm + static_cast<float>(i), 0.0f});
    }
}

BeatTrackerNode::~BeatTrackerNode() = default;

void BeatTrackerNode::inputFormatChanged() {
    const StreamFormat& in = inputs[0]->format;
    outputs[0]->format.copyFrom(&in);
    bool changed = false;
    if (in.frameSize != frameSize) {
        frameSize = in.frameSize;
        binCount = frameSize / 2;
        changed = true;
    }
    if (static_cast<std::uint32_t>(in.hopSize) != hopSize) {
        hopSize = static_cast<std::uint32_t>(in.hopSize);
        changed = true;
    }
    if (in.channelCount != channelCount) {
        channelCount = in.channelCount;
        changed = true;
    }
    if (in.sampleRate != sampleRate) {
        sampleRate = in.sampleRate;
        changed = true;
    }
    // Only a real change gets here, because configure discards the magnitude history.
    if (changed) configure();
}

void BeatTrackerNode::configure() {
    configured = 0;
    releaseBuffers();
    if (!formatIsUsable() || !sizeForFormat()) {
        // sizeForFormat can fail after it has allocated the rows, so they are released again.
        releaseBuffers();
        return;
    }
    framesProcessed = 0;
    // Must come before scheduleEstimate, which returns at once while the flag is 0.
    configured = 1;
    scheduleEstimate(FirstEstimateMs);
}

bool BeatTrackerNode::formatIsUsable() const {
    return std::isfinite(sampleRate) && sampleRate > 0.0f && sampleRate <= MaxTrackedRate &&
           hopSize >= 1 &&
           hopSize <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) &&
           channelCount >= 1 && frameSize >= 2;
}

// The magnitude rows, the flux and the bands. lagCount is five lags of the
// slowest candidate, to the nearest frame; it must cover every lag the
// estimate reads, and each band's ring must hold it.
bool BeatTrackerNode::sizeForFormat() {
    const float framesPerSecond = sampleRate / static_cast<float>(hopSize);
    const float slowestLag = 60.0f * framesPerSecond / minBpm + 0.5f;
    // Keeps five lags within 32 bits (at most 500 million). Written as a negation so that NaN
    // fails too.
    if (!(slowestLag < 1.0e8f)) return false;
    // At 44100 Hz with a hop of 256 there are about 172.27 frames a second; 73 BPM gives a lag of
    // 142 after rounding, so lagCount is 710.
    lagCount = 5 * static_cast<std::int32_t>(slowestLag);
    const std::int32_t largest = largestLagRead(framesPerSecond * 60.0f);
    if (largest < 0 || largest >= lagCount) return false;
    try {
        magnitudeHistory.assign(static_cast<std::size_t>(historyDepth),
                                std::vector<float>(binCount, 0.0f));
        spectralFlux.assign(binCount, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The first frame goes into row 1 and is compared with the zeros in row 0, so its flux equals
    // its full magnitude.
    historyIndex = 0;
    for (auto& band : bands)
        if (!band->configure(sampleRate, hopSize, frameSize, binCount, lagCount)) return false;
    return true;
}

void BeatTrackerNode::releaseBuffers() {
    magnitudeHistory.clear();
    magnitudeHistory.shrink_to_fit();
    spectralFlux.clear();
    spectralFlux.shrink_to_fit();
}

NodeStatus BeatTrackerNode::process() {
    float** channels = passThrough(0, 0);
    if (channels == nullptr) return StatusNoData;
    // Without a usable format the block still counts as passed on, so the chain keeps running.
    if (!configured) return StatusOk;
    prepareFrame(channels, frameSize, channelCount);
    if (frame == nullptr) return StatusOk;
    computePowerSpectrum();
    updateMagnitudes();
    for (auto& band : bands) band->update(spectralFlux.data());
    ++framesProcessed;
    countDown();
    return StatusOk;
}

// Compressed magnitude of each bin below N/2 (the fourth root of its power)
// into the next row, and its rise since the previous frame into the flux.
void BeatTrackerNode::updateMagnitudes() {
    historyIndex = historyIndex + 1 == historyDepth ? 0 : historyIndex + 1;
    const std::int32_t previousIndex = historyIndex == 0 ? historyDepth - 1 : historyIndex - 1;
    float* current = magnitudeHistory[static_cast<std::size_t>(historyIndex)].data();
    const float* previous = magnitudeHistory[static_cast<std::size_t>(previousIndex)].data();
    const float* power = powerSpectrum.data();
    for (std::uint32_t i = 0; i < binCount; ++i) {
        const float magnitude = std::sqrt(std::sqrt(power[i]));
        current[i] = magnitude;
        // The sign is kept: a bin going from power 16 to 1 falls from 2 to 1 and gives -1.
        spectralFlux[i] = magnitude - previous[i];
    }
}

// The countdown runs on every processed frame, including the one that runs
// the estimate.
void BeatTrackerNode::countDown() {
    --framesUntilEstimate;
    if (framesUntilEstimate <= 0) {
        estimateTempo();
        // The countdown is at or below zero here, so the new period takes effect. If a hop
        // outlasts the period, the count is 0 frames and every frame runs an estimate.
        scheduleEstimate(estimatePeriodMs);
    }
}

void BeatTrackerNode::processOnsetStrength(float onsetStrength) {
    // scheduleEstimate, reached through countDown, takes the lock again inside this hold, so
    // GraphLock must allow nested holds on one thread.
    GraphLockHolder hold;
    if (!configured) return;
    bands[0]->addOnsetStrength(onsetStrength);
    ++framesProcessed;
    countDown();
}

void BeatTrackerNode::scheduleEstimate(float ms) {
    GraphLockHolder hold;
    if (!configured) return;
    const float frames = ms * sampleRate * 0.001f / static_cast<float>(hopSize);
    // fmin and fmax ignore a NaN operand, so without this test NaN would turn into the longest
    // countdown.
    if (std::isnan(frames)) return;
    // Whole frames, cut toward zero; beyond the countdown's range means "never".
    const float largest = 2147483520.0f;
    // The limit is the largest float below 2^31, which keeps the cast in range.
    const auto n = static_cast<std::int32_t>(std::fmax(-largest, std::fmin(frames, largest)));
    // Can only postpone: with 100 frames left a request for 344 wins, with 500 left it changes
    // nothing.
    if (n > framesUntilEstimate) framesUntilEstimate = n;
}

void BeatTrackerNode::resetHistory() {
    GraphLockHolder hold;
    if (!configured) return;
    // The magnitude rows and the tempo stay, so the next flux is still measured against the last
    // frame.
    bands[0]->clear();
    scheduleEstimate(FirstEstimateMs);
}

void BeatTrackerNode::resetTempo() {
    GraphLockHolder hold;
    tempoBpm = StartTempoBpm;
    smoothedConfidence = 0.0f;
    searching = 1;
    // Only the scores are cleared; the tempos were set once in the constructor and must stay.
    for (auto& candidate : candidateListA) candidate.score = 0.0f;
    for (auto& candidate : candidateListB) candidate.score = 0.0f;
    scheduleEstimate(estimatePeriodMs);
}

void BeatTrackerNode::setEstimateObserver(std::function<void(const EstimateReport&)> observer) {
    GraphLockHolder hold;
    // An empty function turns reporting off, as reportEstimate tests for it.
    estimateObserver = std::move(observer);
}

bool BeatTrackerNode::isSettled() const { return smoothedConfidence >= confidenceThreshold; }

float BeatTrackerNode::tempo() const { return tempoBpm; }

float BeatTrackerNode::confidence() const { return smoothedConfidence; }

void BeatTrackerNode::reportEstimate() const {
    // The candidates are passed as a pointer into the tracker's own list, whose scores resetTempo
    // overwrites.
    if (estimateObserver)
        estimateObserver({framesProcessed, tempoBpm, smoothedConfidence, isSettled(),
                          currentCandidates->data(), currentCandidates->size()});
}
