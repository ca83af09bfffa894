#include "beat/OnsetBand.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double Pi = 3.14159265358979323846;
// 1000 x ln 2: turns a half-life in ms into the exponent of a per-ms decay.
constexpr float MsLn2 = 693.14716f;
// Largest ring length the 32-bit positions can address.
constexpr float LargestRing = 2147483520.0f;

}  // namespace

OnsetBand::OnsetBand()
    : runningMean(0.0f),
      historyMs(8000),
      historyLength(0),
      writePosition(0),
      lowHz(50.0f),
      highHz(11000.0f),
      binLow(0),
      binHigh(0),
      bandScale(0.0f),
      windowLength(5),
      timeConstantMs(4000),
      lagCount(0),
      decay(0.0f),
      configured(false) {
    smoothingWindow.resize(static_cast<std::size_t>(windowLength));
    // Hamming window: 0.08, 0.54, 1.0, 0.54, 0.08 for five taps.
    const double span = windowLength - 1;
    for (std::int32_t j = 0; j < windowLength; ++j)
        smoothingWindow[static_cast<std::size_t>(j)] =
            static_cast<float>(0.54 - 0.46 * std::cos(2.0 * Pi * j / span));
}

OnsetBand::~OnsetBand() = default;

void OnsetBand::setRange(float low, float high) {
    lowHz = low;
    highHz = high;
}

bool OnsetBand::configure(float sampleRate, std::uint32_t hopSize, std::uint32_t frameSize,
                          std::uint32_t binCount, std::int32_t lags) {
    release();
    if (!(sampleRate > 0.0f) || hopSize == 0 || lags < 1) return false;
    if (!sizeRings(sampleRate, hopSize, lags)) return false;
    sizeBins(sampleRate, frameSize, binCount);
    decay = std::exp(-MsLn2 * static_cast<float>(hopSize) /
                     (static_cast<float>(timeConstantMs) * sampleRate));
    configured = true;
    return true;
}

// Sizes what decides memory: the two rings and the autocorrelation.
bool OnsetBand::sizeRings(float sampleRate, std::uint32_t hopSize, std::int32_t lags) {
    const float frames =
        static_cast<float>(historyMs) * sampleRate / (1000.0f * static_cast<float>(hopSize));
    // Both the smoothing window and every lag must fit in one wrap of the ring.
    if (!(frames >= static_cast<float>(windowLength)) || !(frames >= static_cast<float>(lags)) ||
        !(frames <= LargestRing))
        return false;
    try {
        historyLength = static_cast<std::int32_t>(frames);
        onsetHistory.assign(static_cast<std::size_t>(historyLength), 0.0f);
        smoothedHistory.assign(static_cast<std::size_t>(historyLength), 0.0f);
        lagCount = lags;
        autocorrelation.assign(static_cast<std::size_t>(lagCount), 0.0f);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    runningMean = 0.0f;
    writePosition = 0;
    return true;
}

void OnsetBand::sizeBins(float sampleRate, std::uint32_t frameSize, std::uint32_t binCount) {
    const auto binOf = [&](float hz) -> std::uint32_t {
        const float bin = static_cast<float>(frameSize) * hz / sampleRate;
        if (!(bin > 0.0f)) return 0;
        if (bin >= static_cast<float>(binCount)) return binCount;
        return static_cast<std::uint32_t>(bin);
    };
    binLow = binOf(lowHz);
    binHigh = binOf(highHz);
    bandScale = binHigh > binLow ? 1.0f / static_cast<float>(binHigh - binLow) : 0.0f;
}

void OnsetBand::release() {
    configured = false;
    onsetHistory.clear();
    onsetHistory.shrink_to_fit();
    smoothedHistory.clear();
    smoothedHistory.shrink_to_fit();
    autocorrelation.clear();
    autocorrelation.shrink_to_fit();
    historyLength = 0;
    lagCount = 0;
    writePosition = 0;
    runningMean = 0.0f;
}

void OnsetBand::update(const float* spectralFlux) {
    if (!configured) return;
    float onset = 0.0f;
    for (std::uint32_t j = binLow; j < binHigh; ++j) onset += spectralFlux[j];
    // Rectify the band as a whole: bins that lost energy offset bins that gained it.
    if (!(onset >= 0.0f)) onset = 0.0f;
    addOnsetStrength(onset * bandScale);
}

void OnsetBand::addOnsetStrength(float onsetStrength) {
    if (!configured) return;
    std::int32_t p = writePosition - 1;
    if (p < 0) p = historyLength - 1;
    writePosition = p;
    onsetHistory[static_cast<std::size_t>(p)] = onsetStrength;
    const float smoothed = smoothNewest(p);
    smoothedHistory[static_cast<std::size_t>(p)] = smoothed;
    runningMean = decay * runningMean + (1.0f - decay) * smoothed;
    updateAutocorrelation(p, smoothed);
}

// Weighted sum of the newest onset strength (at position) and the ones before
// it, newest first; the ring holds at least windowLength values.
float OnsetBand::smoothNewest(std::int32_t position) const {
    float sum = 0.0f;
    std::int32_t q = position;
    for (std::int32_t l = 0; l < windowLength; ++l) {
        sum += onsetHistory[static_cast<std::size_t>(q)] *
               smoothingWindow[static_cast<std::size_t>(l)];
        if (++q == historyLength) q = 0;
    }
    return sum;
}

// Walks back over lagCount frames from position; lagCount <= historyLength,
// so the walk wraps at most once: first up to the ring's end, then from 0.
void OnsetBand::updateAutocorrelation(std::int32_t position, float smoothed) {
    const float fresh = 1.0f - decay;
    const float centred = smoothed - runningMean;
    const float* past = smoothedHistory.data();
    float* acf = autocorrelation.data();
    const std::int32_t beforeWrap = std::min(lagCount, historyLength - position);
    for (std::int32_t l = 0; l < beforeWrap; ++l)
        acf[l] = fresh * (centred * (past[position + l] - runningMean)) + decay * acf[l];
    for (std::int32_t l = beforeWrap; l < lagCount; ++l)
        acf[l] =
            fresh * (centred * (past[position + l - historyLength] - runningMean)) + decay * acf[l];
}

void OnsetBand::clear() {
    std::fill(onsetHistory.begin(), onsetHistory.end(), 0.0f);
    std::fill(smoothedHistory.begin(), smoothedHistory.end(), 0.0f);
    std::fill(autocorrelation.begin(), autocorrelation.end(), 0.0f);
    runningMean = 0.0f;
}
