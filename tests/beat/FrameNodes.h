// Small nodes for driving a beat tracker in tests: FrameSource publishes given
// spectral frames with a chosen format, FrameCapture keeps a copy of every
// frame it reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "graph/BufferPool.h"
#include "graph/ProcessingNode.h"

// A FrameStream producer with no inputs. Each run publishes one block holding
// `channels` (one vector of frameSize floats per channel).
class FrameSource : public ProcessingNode {
public:
    FrameSource() : ProcessingNode("Source", 0, SampleStream, 1, FrameStream) {}

    void setFormat(float sampleRate, std::uint16_t channelCount, std::uint32_t frameSize, std::int32_t hopSize) {
        StreamFormat& f = outputs[0]->format;
        f.setSampleRate(sampleRate);
        f.setChannelCount(channelCount);
        std::uint16_t order = 0;
        while (order < 31 && (1u << order) < frameSize) ++order;
        f.setFrameSize(frameSize, order);
        f.setWindowLength(static_cast<std::int32_t>(frameSize));
        f.setHopSize(hopSize);
    }

    NodeStatus process() override {
        BufferBlock* block = nullptr;
        if (outputs[0]->heldBlock(block) != StatusOk) return StatusNoData;
        for (std::size_t c = 0; c < channels.size() && c < block->bufferCount; ++c)
            for (std::size_t i = 0; i < channels[c].size() && i < block->bufferLength; ++i)
                block->buffers[c][i] = channels[c][i];
        return StatusOk;
    }

    std::vector<std::vector<float>> channels;
};

// A FrameStream reader with no outputs; keeps the last frame it read, per
// channel, with the channel count and frame size of its input format.
class FrameCapture : public ProcessingNode {
public:
    FrameCapture() : ProcessingNode("Capture", 1, FrameStream, 0, FrameStream) {}

    NodeStatus process() override {
        BufferBlock* block = nullptr;
        if (inputs[0]->sourceBlock(block) != StatusOk) return StatusNoData;
        const StreamFormat& f = inputs[0]->format;
        last.assign(f.channelCount, std::vector<float>(f.frameSize));
        for (std::uint16_t c = 0; c < f.channelCount; ++c)
            for (std::uint32_t i = 0; i < f.frameSize; ++i) last[c][i] = block->buffers[c][i];
        ++framesRead;
        return StatusOk;
    }

    std::vector<std::vector<float>> last;
    int framesRead = 0;
};

// A deterministic test frame: N values in [-1, 1].
inline std::vector<float> testFrame(std::uint32_t n, float seed) {
    std::vector<float> frame(n);
    for (std::uint32_t i = 0; i < n; ++i) frame[i] = std::sin(seed * static_cast<float>(i + 1) + seed);
    return frame;
}

// |X_k|^2 for k = 0 … N/2 of a half-complex spectrum.
inline std::vector<float> powerOf(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<float> power(n / 2 + 1);
    power[0] = x[0] * x[0];
    for (std::size_t k = 1; k < n / 2; ++k) power[k] = x[k] * x[k] + x[n - k] * x[n - k];
    power[n / 2] = x[n / 2] * x[n / 2];
    return power;
}
