// SpectrumNode: a processing node whose input carries spectral frames. It
// holds the frame being analysed and that frame's power spectrum.
//
// Frame layout (per channel, as the input port delivers it): N floats holding
// the spectrum of a real signal in half-complex order: element 0 is the DC
// term, element k (1 <= k <= N/2) the real part of bin k, element N - k
// (1 <= k < N/2) the imaginary part of bin k.
//
// powerSpectrum holds the power of bins 0 … N/2 (N/2 + 1 values). mixBuffer
// holds the sum of the two channels of a two-channel frame and has room for
// capacity values. frame points at the N floats being analysed: the first
// channel's buffer, or mixBuffer.
//
// Threads: prepareFrame and computePowerSpectrum run inside the derived node's
// process, on the streaming thread, under the GraphLock.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/ProcessingNode.h"

class SpectrumNode : public ProcessingNode {
public:
    // One input and one output port, both FrameStream. [graph thread]
    explicit SpectrumNode(const char* name);
    ~SpectrumNode() override;

    // Makes frame refer to the N floats to analyse: the plain sum of the two
    // channels when channelCount is 2, else the first channel (any others are
    // ignored). Sizes powerSpectrum and mixBuffer first. channels must hold
    // channelCount buffers of at least N floats. When a buffer cannot be had,
    // frame is left null. [streaming thread]
    void prepareFrame(float* const* channels, std::uint32_t length, std::uint16_t channelCount);
    // powerSpectrum[k] = |X_k|^2 for k = 0 … N/2 of the prepared frame. Does
    // nothing without a prepared frame. [streaming thread]
    void computePowerSpectrum();

    std::uint32_t capacity;            // frame length powerSpectrum was last sized for
    std::uint32_t frameLength;         // length N of the frame being analysed
    std::vector<float> powerSpectrum;  // capacity/2 + 1 values: power of bins 0 … N/2
    std::vector<float> mixBuffer;      // sum of two channels; capacity values, or empty
    const float* frame;                // the frame being analysed (not owned), or null

private:
    bool sizeBuffers(std::uint32_t length, std::uint16_t channelCount);
};
