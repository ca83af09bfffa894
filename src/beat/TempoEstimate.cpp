// BeatTrackerNode::estimateTempo: the periodic decision step of the tracker.
//
// Every candidate tempo b has a beat period of L = F / b frames (F = frames
// per minute). Its comb score is the mean, over the first four periods, of the
// autocorrelation at the whole multiple (weight 0.4), the half-way point
// (0.3) and the two quarter points (0.15 each) before it, normalised by the
// lag-0 value. In tracking mode the previous winner's score is blended in as a
// prior that falls off by 0.002 per BPM beyond 5 BPM of that winner. The best
// score wins; the confidence reading is the mean peak-to-trough range of the
// normalised autocorrelation around the winner's four multiples, in percent,
// smoothed over estimates.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "beat/BeatTrackerNode.h"

namespace {

constexpr int CombPeriods = 4;
constexpr float WholeWeight = 0.4f;
constexpr float HalfWeight = 0.3f;
constexpr float QuarterWeight = 0.15f;
constexpr float CombAverage = 0.25f;
constexpr float PriorWeight = 0.7f;
constexpr float CombWeight = 0.3f;
constexpr float PriorFreeBpm = 5.0f;
constexpr float PenaltyPerBpm = 0.002f;
constexpr float LowestPrior = -1.0e7f;
constexpr float ConfidenceScale = 0.25f * 100.0f;
constexpr float ConfidenceKept = 0.7f;
constexpr float ConfidenceNew = 0.3f;

// A lag taken to the nearest whole frame, halves going up.
inline std::int32_t nearestLag(float periods, float lag) {
    return static_cast<std::int32_t>(periods * lag + 0.5f);
}

// A lag cut toward zero.
inline std::int32_t lagBelow(float periods, float lag) {
    return static_cast<std::int32_t>(periods * lag);
}

// Highest score first; a score that is not a number sorts last, so the order
// stays a strict weak ordering whatever the scores are.
inline bool scoresHigher(const TempoCandidate& a, const TempoCandidate& b) {
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score)) return true;
    return a.score > b.score;
}

}  // namespace

void BeatTrackerNode::estimateTempo() {
    if (!configured) return;
    const float framesPerMinute = (sampleRate / static_cast<float>(hopSize)) * 60.0f;
    if (!lagsCovered(framesPerMinute)) return;
    std::swap(currentCandidates, previousCandidates);
    const float* acf = bands[0]->autocorrelation.data();
    for (TempoCandidate& candidate : *currentCandidates) {
        const float comb = scoreCandidate(candidate, framesPerMinute, acf);
        candidate.score = PriorWeight * priorFor(candidate.bpm) + CombWeight * comb;
    }
    std::sort(currentCandidates->begin(), currentCandidates->end(), scoresHigher);
    const float winner = currentCandidates->front().bpm;
    const float peaks = peakMeasure(framesPerMinute / winner, acf);
    const float reading = acf[0] != 0.0f ? peaks * ConfidenceScale / acf[0] : 0.0f;
    tempoBpm = winner;
    smoothedConfidence = ConfidenceKept * smoothedConfidence + ConfidenceNew * reading;
    if (smoothedConfidence >= confidenceThreshold && searching) searching = 0;
    reportEstimate();
}

// The largest autocorrelation lag an estimate reads, or -1 when the lags are
// beyond any array. The slowest candidate reads the largest lags: its fourth
// multiple, to the nearest frame, and the end of its last peak window, 4.25
// periods, cut toward zero.
std::int32_t BeatTrackerNode::largestLagRead(float framesPerMinute) const {
    const float lag = framesPerMinute / minBpm;
    if (!(lag > 0.0f && lag < 1.0e8f)) return -1;
    return std::max(nearestLag(static_cast<float>(CombPeriods), lag),
                    lagBelow(static_cast<float>(CombPeriods) + 0.25f, lag));
}

// Whether band 0's autocorrelation holds every lag the estimate reads.
bool BeatTrackerNode::lagsCovered(float framesPerMinute) const {
    const std::int32_t largest = largestLagRead(framesPerMinute);
    const auto& acf = bands[0]->autocorrelation;
    return largest >= 0 && static_cast<std::size_t>(largest) < acf.size();
}

// 0.25 x the comb sum, divided by the lag-0 value unless that is 0.
float BeatTrackerNode::scoreCandidate(const TempoCandidate& candidate, float framesPerMinute,
                                      const float* acf) const {
    const float lag = framesPerMinute / candidate.bpm;
    float sum = 0.0f;
    for (int k = 0; k < CombPeriods; ++k) {
        const auto periods = static_cast<float>(k);
        sum += WholeWeight * acf[nearestLag(periods + 1.0f, lag)] +
               QuarterWeight * acf[nearestLag(periods + 0.75f, lag)] +
               QuarterWeight * acf[nearestLag(periods + 0.25f, lag)] +
               HalfWeight * acf[nearestLag(periods + 0.5f, lag)];
    }
    float comb = CombAverage * sum;
    if (acf[0] != 0.0f) comb /= acf[0];
    return comb;
}

// 0 in searching mode; else the previous winner's score, less 0.002 per BPM of
// the whole distance once that exceeds 5 BPM, never below -1e7.
float BeatTrackerNode::priorFor(float bpm) const {
    if (searching) return 0.0f;
    const TempoCandidate& previousWinner = previousCandidates->front();
    const float distance = std::fabs(bpm - previousWinner.bpm);
    float prior = previousWinner.score;
    if (distance > PriorFreeBpm) prior = previousWinner.score - PenaltyPerBpm * distance;
    if (!(prior > LowestPrior)) prior = LowestPrior;
    return prior;
}

// Sum over the first four multiples of lag of the autocorrelation's range
// (largest less smallest) in the window from 0.75 to 1.25 periods around each.
float BeatTrackerNode::peakMeasure(float lag, const float* acf) {
    float total = 0.0f;
    for (int k = 0; k < CombPeriods; ++k) {
        const auto periods = static_cast<float>(k);
        const std::int32_t first = lagBelow(periods + 0.75f, lag);
        const std::int32_t last = lagBelow(periods + 1.25f, lag);
        const auto [low, high] = std::minmax_element(acf + first, acf + last + 1);
        total += *high - *low;
    }
    return total;
}
