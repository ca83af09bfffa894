// BeatTrackerNode: the "BeatTracker" node, last in the tempo chain.
//
// Each block on its input port is one spectral frame (see SpectrumNode.h for
// the layout). The node passes every frame on unchanged to its output port,
// turns it into a per-bin spectral flux of compressed magnitudes, feeds that
// to its onset band, and once per second of audio (first after two seconds)
// estimates the tempo from the band's autocorrelation: the 73 whole tempos
// 73 … 145 BPM are scored with a comb of lags and the best one becomes the
// tempo, with a confidence smoothed over estimates. The tempo counts as
// settled once that confidence reaches confidenceThreshold.
//
// Storage:
//  - magnitudeHistory: historyDepth rows of binCount floats, the fourth roots
//    of the power of bins 0 … binCount - 1 of the current frame (row
//    historyIndex) and of the frame before (the row before it, wrapping).
//  - spectralFlux: binCount floats, current row minus previous row, per bin.
//  - bands: bandCount onset bands; band 0 covers 50 Hz … 11000 Hz and its
//    autocorrelation is what the estimate reads.
//  - candidateListA / candidateListB: 73 candidates each, bpm 73.0 … 145.0.
//    currentCandidates is the list the next estimate scores;
//    previousCandidates holds the last estimate's result, best first.
//
// Streams the node will not analyse: the node configures itself only when
//  - the sample rate is finite, above 0 and at most MaxTrackedRate (1 MHz: the
//    onset history and the autocorrelation grow with the rate, and a stream of
//    gigahertz would cost gigabytes and seconds per frame), the hop is
//    1 … 2^31 - 1 samples, there is at least one channel and the frame size is
//    at least 2;
//  - lagCount (five lags of the slowest candidate) exceeds the largest lag an
//    estimate reads (max of trunc(4 L + 0.5) and trunc(4.25 L), L = F / 73
//    for F frames per minute);
//  - each band's ring (8000 ms of frames) holds its five-tap smoothing window
//    and lagCount lags; and every buffer can be had.
// Every stream of 3.05 frames per second or more meets this (8 kHz with a
// 128-sample hop has 62.5). Otherwise the node stays unconfigured: frames
// still pass through, nothing is analysed, no estimate runs, and the tempo
// never settles.
//
// Threads: process and inputFormatChanged run inside run, under the GraphLock
// [streaming thread]. resetHistory, resetTempo, scheduleEstimate,
// processOnsetStrength and setEstimateObserver take the GraphLock themselves.
// tempo(), confidence() and isSettled() take no lock and read floats that the
// streaming thread writes: call them on the streaming thread or with the
// GraphLock held. Other threads get these values from the filter, which
// publishes them (see IKadrelProgress).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "beat/EstimateReport.h"
#include "beat/OnsetBand.h"
#include "beat/SpectrumNode.h"
#include "beat/TempoCandidate.h"

class BeatTrackerNode : public SpectrumNode {
public:
    // The filter passes "BeatTracker". Tempo 120.0, confidence 0, searching,
    // unconfigured; one band, 50 Hz … 11000 Hz. [graph thread]
    explicit BeatTrackerNode(const char* name);
    ~BeatTrackerNode() override;

    // One frame: pass it through, analyse it, count down to the next estimate.
    // StatusNoData (nothing changed) when there is no frame to read or no
    // block to write; else StatusOk. [streaming thread]
    NodeStatus process() override;
    // Copies the input format to the output and reconfigures when the frame
    // size, hop, channel count or sample rate changed. [streaming thread]
    void inputFormatChanged() override;

    // Sizes the buffers and the bands for the cached format and schedules the
    // first estimate 2000 ms ahead; leaves the node unconfigured for a stream
    // it cannot analyse (see above). [streaming thread]
    void configure();
    // Scores the candidates against band 0's autocorrelation and updates the
    // tempo, the confidence and the mode; does nothing while unconfigured.
    // Tells the estimate observer afterwards. [streaming thread]
    void estimateTempo();
    // Postpones the next estimate to at least ms of audio ahead; never brings
    // it closer. Does nothing while unconfigured. [any thread]
    void scheduleEstimate(float ms);
    // Empties band 0's signal and autocorrelation and schedules the next
    // estimate 2000 ms ahead; tempo and confidence stay. Does nothing while
    // unconfigured. [graph thread]
    void resetHistory();
    // Back to 120 BPM, confidence 0, searching mode, every score 0; schedules
    // the next estimate a period ahead. [graph thread]
    void resetTempo();

    // One frame whose onset strength is already known: band 0 takes it and the
    // countdown runs exactly as in process. Lets the estimate be driven
    // without spectra. Does nothing while unconfigured. [any thread]
    void processOnsetStrength(float onsetStrength);

    // Called after every estimate that ran, on the streaming thread with the
    // GraphLock held; it must not destroy the node. Empty (the default) means
    // none. It changes nothing in the estimate. [graph thread]
    void setEstimateObserver(std::function<void(const EstimateReport&)> observer);

    // Whether the confidence has reached confidenceThreshold (a confidence
    // that is not a number is not settled). [streaming thread or GraphLock held]
    bool isSettled() const;
    // The current tempo estimate, BPM. [streaming thread or GraphLock held]
    float tempo() const;
    // The smoothed confidence of the estimate. [streaming thread or GraphLock held]
    float confidence() const;

    std::uint16_t channelCount;                        // channel count of the input format
    std::uint32_t frameSize;                           // frame size N of the input format
    std::uint32_t binCount;                            // frameSize / 2
    std::uint32_t hopSize;                             // samples between successive frames
    float sampleRate;                                  // Hz, from the input format
    std::vector<std::vector<float>> magnitudeHistory;  // historyDepth rows of binCount values
    std::vector<float> spectralFlux;                   // binCount values
    std::int32_t historyDepth;                         // rows in magnitudeHistory
    std::int32_t historyIndex;                         // row of the current frame
    float minBpm;                                      // lowest candidate tempo
    float maxBpm;                                      // highest candidate tempo
    std::int32_t lagCount;                             // autocorrelation lags of each band
    std::int32_t bandCount;                            // number of onset bands
    std::vector<std::unique_ptr<OnsetBand>> bands;
    float tempoBpm;                    // current tempo estimate, BPM
    float smoothedConfidence;          // smoothed confidence of the estimate
    float confidenceThreshold;         // confidence at which the estimate counts as settled
    std::int32_t framesUntilEstimate;  // frames left before the next estimate
    float estimatePeriodMs;            // audio time between estimates, ms
    std::int32_t configured;           // buffers are sized for the current input format
    std::int32_t searching;            // scores ignore the previous estimate
    std::vector<TempoCandidate> candidateListA;
    std::vector<TempoCandidate> candidateListB;
    std::vector<TempoCandidate>* currentCandidates;   // list scored by the next estimate
    std::vector<TempoCandidate>* previousCandidates;  // last estimate's list, best first
    std::uint64_t framesProcessed;                    // frames processed since the last configure
    std::function<void(const EstimateReport&)> estimateObserver;

private:
    bool formatIsUsable() const;
    bool sizeForFormat();
    void releaseBuffers();
    void updateMagnitudes();
    void countDown();
    std::int32_t largestLagRead(float framesPerMinute) const;
    bool lagsCovered(float framesPerMinute) const;
    float scoreCandidate(const TempoCandidate& candidate, float framesPerMinute,
                         const float* acf) const;
    float priorFor(float bpm) const;
    static float peakMeasure(float lag, const float* acf);
    void reportEstimate() const;
};
