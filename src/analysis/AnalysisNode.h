// AnalysisNode: the "Analysis" node of the tempo chain.
//
// Turns the sample stream on its input port into short-time spectra on its
// output port. It collects the input in its own queue, cuts the queued signal
// into frames of windowLength samples every hopSize samples, weights each frame
// with a raised-cosine window while reading it out of the queue, places it
// zero-phase in the output block (first half of the frame at the end of the
// buffer, second half at the start, so the frame's centre sits at index 0),
// transforms it in place with realFft and clears the bins outside the pass band.
//
// Input block: one buffer of blockLength x channelCount floats, interleaved
// (sample i of channel c at i x channelCount + c).
// Output block: one buffer of frameSize floats per output channel, each an
// unscaled real spectrum in half-complex order (see RealFft.h). The output has
// one channel when mixToMono is on (the plain sum of the input channels), else
// as many as the input.
//
// The first frame is centred on the stream's first sample: before it, the
// reader steps back half a window onto the zeros that the queue's first resize
// left, so the frame's first half is silence. Frame k then covers input samples
// k x hopSize - windowLength/2 up to k x hopSize + windowLength/2 - 1 (with a
// time scale of 1.0).
//
// One process step builds at most one spectrum; a 1024-frame block with frames
// of 512 takes two steps: StatusProducedOnly (spectrum out, block still needed),
// then StatusOk (spectrum out, block used up). A block too short to complete a
// frame gives StatusConsumedOnly and its samples wait in the queue.
//
// While the node has no usable sizes (no positive sample rate, no transform
// size and so no output block, a per-frame reader advance below one sample or
// beyond the window, or tables or blocks that do not match), process drops the
// input block and produces nothing (StatusConsumedOnly), so the chain neither
// stalls nor spins. With no input block at all (input unlinked) it answers
// StatusNoData and publishes nothing.
//
// Threads: the settings take the GraphLock themselves ([graph thread], while
// the chain is built); the framework calls process and the two format hooks
// inside its own hold on the streaming thread.
#pragma once

#include <cstdint>

#include "graph/NodeStatus.h"
#include "graph/ProcessingNode.h"
#include "graph/SampleQueue.h"

class BufferBlock;

class AnalysisNode : public ProcessingNode {
public:
    // One SampleStream input, one FrameStream output, a one-reader queue;
    // then setFrameSizeMode(4). [graph thread]
    explicit AnalysisNode(const char* name);
    // Destroys the queue, then the base part. [any thread]
    ~AnalysisNode() override;

    // timeScale <- factor, timeScaleInverse <- 1 / factor. [graph thread]
    void setTimeScale(float factor);
    // frameSizeMode <- mode, then configureSizes. Modes 1, 2, 3 take an eighth,
    // a quarter and a half of the rate's base size (4096, 2048 or 1024); 0
    // keeps the size in force; every other value takes the base. [graph thread]
    void setFrameSizeMode(std::int32_t mode);
    // hopMode <- mode, then configureSizes. Modes 1, 2, 3 hop by a half, a
    // quarter and a whole window; other values keep the hop. [graph thread]
    void setHopMode(std::int32_t mode);
    // When on differs from mixToMono: stores it and sets the output's channel
    // count to 1 (on) or channelCount (off). The same value changes nothing
    // and takes no lock. [graph thread]
    void setMixToMono(std::int32_t on);

    // One analysis step; see the class comment for the results.
    // [streaming thread, graph lock held]
    NodeStatus process() override;
    // Takes over rate and channel count from the input and sizes the node.
    // [streaming thread, graph lock held]
    void inputFormatChanged() override;
    // Fetches the tables and sizes the queue as the output's changes require;
    // frameAdvance <- hopSize. [streaming thread, graph lock held]
    void outputFormatChanged() override;

    // Derives frameSize, frameOrder, windowLength and hopSize from the input's
    // sample rate and the two modes and writes them to the output format.
    // Does nothing while the input has no sample rate. [graph lock held]
    void configureSizes();
    // Pass band in bins from the band in Hz, each limited to frameSize / 2.
    // Left as it is while the input has no sample rate. [graph lock held]
    void updateBandLimits();
    // Fetches the sine table for frameSize and the raised-cosine window for
    // windowLength from theBufferPool. [graph lock held]
    void buildTables();
    // Moves as many not yet queued samples of the current input block (length
    // blockLength frames of channels interleaved channels at data) into the
    // queue as fit, summing the channels into ring 0 when mixToMono is on.
    // Returns the frames moved (0 when none fit). [graph lock held]
    std::int32_t fillQueue(std::int32_t blockLength, std::uint16_t channels, const float* data);

    SampleQueue queue;           // samples waiting to be framed; one ring per output channel
    float timeScale;             // analysis time-scale factor
    float timeScaleInverse;      // 1 / timeScale
    std::int32_t frameSizeMode;  // picks frameSize from the sample rate
    std::int32_t hopMode;        // picks hopSize from windowLength
    std::int32_t mixToMono;      // sum all input channels into one before analysis
    std::uint32_t frameSize;     // transform size N, a power of two (0 until sized)
    std::uint32_t frameOrder;    // log2 N
    std::int32_t windowLength;   // samples per frame; equal to frameSize
    std::int32_t hopSize;        // samples from one frame start to the next
    std::int32_t frameAdvance;   // samples the reader moves on after a frame
    double advanceAccumulator;   // carry of the fractional reader advance
    std::int32_t inputConsumed;  // frames of the current input block already queued
    std::int32_t firstFrame;     // the half-window pre-roll is still to be done
    std::uint16_t channelCount;  // input channel count
    float lowCutHz;              // pass band in Hz (fixed)
    float highCutHz;
    std::uint32_t lowCutBin;  // pass band in bins
    std::uint32_t highCutBin;
    std::uint16_t windowIndex;  // the WindowTable's index in theBufferPool, NoIndex if none
    const float* windowData;    // that table's values (not owned)
    const float* cosTable;      // cosine view of the SineTable for frameSize (not owned)
    const float* sinTable;      // sine view of the same table (not owned)

private:
    std::uint16_t outputChannels() const;
    bool sizesUsable(const BufferBlock& input, const BufferBlock& output,
                     std::int32_t blockLength) const;
    bool advanceUsable() const;
    bool windowUsable() const;
    NodeStatus analyseBlock(const float* samples, float* const* out, std::int32_t blockLength);
    void buildSpectrum(float* const* out);
    void clearOutsideBand(float* spectrum) const;
    void advanceReader();
};
