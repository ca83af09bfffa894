// Test rig for the "Analysis" node: the chain Adapter1 -> BPMPlugin{Input ->
// Analysis} built the way the tempo filter builds it, a recorder that keeps
// every spectrum the node delivers, and a source for driving the node directly
// with blocks of any length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "analysis/AnalysisNode.h"
#include "analysis/AnalysisTables.h"
#include "analysis/RealFft.h"
#include "filter/TempoChain.h"
#include "graph/AdapterNode.h"
#include "graph/BufferPool.h"
#include "graph/GraphLock.h"
#include "graph/InputNode.h"
#include "filter/PluginNode.h"
#include "graph/ProcessingNode.h"

namespace analysisrig {

// One delivered spectrum: one buffer of frameSize floats per output channel.
using Spectrum = std::vector<std::vector<float>>;

// Reads a FrameStream and keeps a copy of every block it is given.
class SpectrumRecorder : public ProcessingNode {
public:
    SpectrumRecorder() : ProcessingNode("Recorder", 1, FrameStream, 0, FrameStream) {}

    NodeStatus process() override {
        BufferBlock* block = nullptr;
        if (inputs[0]->sourceBlock(block) != StatusOk) return StatusNoData;
        const StreamFormat& format = inputs[0]->format;
        Spectrum spectrum;
        for (std::uint16_t c = 0; c < format.channelCount; ++c)
            spectrum.emplace_back(block->buffers[c], block->buffers[c] + format.frameSize);
        spectra.push_back(std::move(spectrum));
        return StatusOk;
    }

    std::vector<Spectrum> spectra;
};

// The analysis node with every process result written down.
class ObservedAnalysis : public AnalysisNode {
public:
    using AnalysisNode::AnalysisNode;

    NodeStatus process() override {
        const NodeStatus status = AnalysisNode::process();
        statuses.push_back(status);
        return status;
    }

    std::vector<NodeStatus> statuses;
};

// Publishes one SampleStream block per run, holding whatever `next` holds.
class BlockSource : public ProcessingNode {
public:
    BlockSource() : ProcessingNode("Source", 0, SampleStream, 1, SampleStream) {}

    void setShape(float rate, std::uint16_t channels, std::int32_t frames) {
        GraphLockHolder hold;
        outputs[0]->format.setSampleRate(rate);
        outputs[0]->format.setChannelCount(channels);
        outputs[0]->format.setBlockLength(frames);
    }

    NodeStatus process() override {
        BufferBlock* block = nullptr;
        if (outputs[0]->heldBlock(block) != StatusOk) return StatusNoData;
        std::copy(next.begin(), next.end(), block->buffers[0]);
        return StatusOk;
    }

    std::vector<float> next;
};

// Adapter1 -> BPMPlugin{Input -> Analysis}, with a recorder on the analysis
// output. Settings as the tempo filter applies them, mixToMono as asked.
class AnalysisChain {
public:
    explicit AnalysisChain(std::int32_t mixToMono = 1) {
        auto observed = std::make_unique<ObservedAnalysis>("Analysis");
        analysis = observed.get();
        chain = BuildTempoChain({std::move(observed), false, mixToMono});
        plugin = chain.plugin.get();
        adapter = chain.adapter.get();
        recorder = std::make_unique<SpectrumRecorder>();
        analysis->connect(0, recorder.get(), 0);
    }
    ~AnalysisChain() {
        chain.reset();
        recorder.reset();
    }
    AnalysisChain(const AnalysisChain&) = delete;
    AnalysisChain& operator=(const AnalysisChain&) = delete;

    // One media sample: interleaved frames of `channels` channels.
    void push(const std::vector<std::int16_t>& pcm, std::uint16_t channels, float rate) {
        adapter->setChannelCount(channels);
        adapter->setSampleRate(rate);
        adapter->pushPcm16(pcm.data(), static_cast<std::int32_t>(pcm.size() / channels));
    }

    TempoChain chain;
    AdapterNode* adapter = nullptr;
    PluginNode* plugin = nullptr;
    ObservedAnalysis* analysis = nullptr;
    std::unique_ptr<SpectrumRecorder> recorder;
};

// Deterministic 16-bit noise.
inline std::vector<std::int16_t> noise(std::size_t count, std::uint32_t seed, int amplitude = 20000) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-amplitude, amplitude);
    std::vector<std::int16_t> out(count);
    for (auto& v : out) v = static_cast<std::int16_t>(value(random));
    return out;
}

// Interleaves channel signals of equal length.
inline std::vector<std::int16_t> interleave(const std::vector<std::vector<std::int16_t>>& channels) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& channel : channels) out.push_back(channel[i]);
    return out;
}

// The float signal the graph carries for 16-bit samples.
inline std::vector<float> asFloat(const std::vector<std::int16_t>& pcm) {
    std::vector<float> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = pcm[i] * (1.0f / 32768.0f);
    return out;
}

// The spectrum of frame k of a mono signal as the node is meant to deliver it:
// samples k*size - size/2 ... k*size + size/2 - 1 (zeros before the stream's
// start) under the raised-cosine window, rotated so the frame's centre lands on
// index 0, transformed, and the Nyquist bin cleared unless keepNyquist.
inline std::vector<float> expectedSpectrum(const std::vector<float>& signal, std::int64_t k, std::uint32_t size,
                                           std::uint16_t order, bool keepNyquist = false) {
    GraphLockHolder hold;
    const float* window = windowTableData(acquireWindowTable(size, RaisedCosineWindow));
    const float* cosView = nullptr;
    const float* sinView = nullptr;
    acquireSineTable(size, cosView, sinView);
    const std::int64_t half = size / 2;
    std::vector<float> frame(size, 0.0f);
    for (std::int64_t n = 0; n < size; ++n) {
        const std::int64_t i = k * size - half + n;
        const float sample = i >= 0 && i < static_cast<std::int64_t>(signal.size()) ? signal[i] : 0.0f;
        frame[(n + half) % size] = sample * window[n];
    }
    realFft(frame.data(), size, order, cosView, sinView);
    if (!keepNyquist) frame[size / 2] = 0.0f;
    return frame;
}

}  // namespace analysisrig
