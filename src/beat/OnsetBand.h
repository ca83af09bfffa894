// OnsetBand: one frequency band of the beat tracker's onset signal.
//
// Per frame, the band sums the tracker's per-bin spectral flux over its bins
// into one onset strength, smooths that with a five-tap Hamming filter, keeps
// an exponentially weighted running mean of the smoothed strength, and keeps
// an exponentially weighted autocorrelation of it over lags 0 … lagCount - 1
// frames. The tempo estimate reads that autocorrelation.
//
// Storage:
//  - onsetHistory and smoothedHistory are rings of historyLength values, read
//    backwards in time: the value l frames older than the newest sits at
//    (writePosition + l) wrapped into 0 … historyLength - 1. Each new frame
//    moves writePosition down by one.
//  - autocorrelation[l] is the weighted autocorrelation at a lag of l frames;
//    autocorrelation[0] is the weighted variance of the smoothed strength.
//  - smoothingWindow holds the windowLength filter weights, newest first:
//    0.08, 0.54, 1.0, 0.54, 0.08.
//
// Sizes: configure only accepts sizes with windowLength <= historyLength and
// lagCount <= historyLength, so one wrap is always enough when walking back
// from writePosition. A band that has never been configured successfully has
// no buffers, and update / addOnsetStrength / clear then do nothing.
//
// Threads: owned by the beat tracker and used only under the GraphLock,
// inside the tracker's configure, process and reset operations.
#pragma once

#include <cstdint>
#include <vector>

class OnsetBand {
public:
    // History 8000 ms, Hamming smoothing over five taps, time constant
    // 4000 ms, range 50 Hz to 11000 Hz, no buffers yet.
    OnsetBand();
    virtual ~OnsetBand();
    OnsetBand(const OnsetBand&) = delete;
    OnsetBand& operator=(const OnsetBand&) = delete;

    // Sets the band edges in Hz; takes effect at the next configure.
    void setRange(float low, float high);

    // Sizes the band for a stream and discards everything it held: the rings
    // cover historyMs of audio, the band covers the bins of lowHz … highHz
    // (cut to binCount), and the weighting halves old values over
    // timeConstantMs. Returns false, leaving the band without buffers, when
    // the sizes cannot be met: a sample rate or hop that is not positive, a
    // ring shorter than the smoothing window or than lagCount, a lagCount
    // below 1, or buffers that cannot be had. [graph thread or streaming thread]
    bool configure(float sampleRate, std::uint32_t hopSize, std::uint32_t frameSize,
                   std::uint32_t binCount, std::int32_t lagCount);

    // One frame: the onset strength is the sum of spectralFlux over the
    // band's bins (rectified as a whole: a negative or NaN sum counts as 0),
    // times bandScale; it then goes to addOnsetStrength. spectralFlux must
    // hold at least binHigh values. [streaming thread]
    void update(const float* spectralFlux);

    // One frame from an onset strength already computed: stores it as the
    // newest ring value, smooths, updates the running mean and the
    // autocorrelation. [streaming thread]
    void addOnsetStrength(float onsetStrength);

    // Zeroes the rings, the autocorrelation and the running mean; positions
    // and sizes stay. [streaming thread or host thread]
    void clear();

    // Whether the last configure succeeded (the band has its buffers).
    bool isConfigured() const { return configured; }

    std::vector<float> onsetHistory;     // ring of onset strengths, historyLength values
    std::vector<float> smoothedHistory;  // ring of smoothed strengths, same positions
    float runningMean;                   // weighted mean of the smoothed strength
    std::int32_t historyMs;              // audio time the rings cover, ms
    std::int32_t historyLength;          // values in each ring
    std::int32_t writePosition;          // ring index of the newest value
    float lowHz;                         // lower band edge
    float highHz;                        // upper band edge
    std::uint32_t binLow;                // first bin of the band
    std::uint32_t binHigh;               // bin after the last bin of the band
    float bandScale;                     // 1 / (binHigh - binLow), 0 for an empty band
    std::vector<float> smoothingWindow;  // windowLength weights, newest value first
    std::int32_t windowLength;           // taps of the smoothing filter
    std::vector<float> autocorrelation;  // lagCount values, index = lag in frames
    std::int32_t timeConstantMs;         // half-life of the weighting, ms of audio
    std::int32_t lagCount;               // lags kept
    float decay;                         // per-frame weight of the old value

private:
    bool sizeRings(float sampleRate, std::uint32_t hopSize, std::int32_t lags);
    void sizeBins(float sampleRate, std::uint32_t frameSize, std::uint32_t binCount);
    void release();
    float smoothNewest(std::int32_t position) const;
    void updateAutocorrelation(std::int32_t position, float smoothed);

    bool configured;
};
