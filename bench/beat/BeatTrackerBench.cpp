// Cost of the beat tracker's two per-stream operations at 44.1 kHz with frames
// and hops of 512: one frame (pass-through, power spectrum, flux, band
// update; with and without the framework's run around it) and one tempo
// estimate.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "beat/BeatTrackerNode.h"
#include "graph/BufferPool.h"
#include "graph/ProcessingNode.h"

namespace {

// Publishes the same spectral frame on every run.
class SpectrumSource : public ProcessingNode {
public:
    SpectrumSource() : ProcessingNode("Source", 0, SampleStream, 1, FrameStream) {
        StreamFormat& f = outputs[0]->format;
        f.setSampleRate(44100.0f);
        f.setChannelCount(1);
        f.setFrameSize(512, 9);
        f.setWindowLength(512);
        f.setHopSize(512);
        for (std::uint32_t i = 0; i < 512; ++i) frame[i] = std::sin(0.37f * static_cast<float>(i * i % 97));
    }
    NodeStatus process() override {
        BufferBlock* block = nullptr;
        if (outputs[0]->heldBlock(block) != StatusOk) return StatusNoData;
        for (std::uint32_t i = 0; i < 512; ++i) block->buffers[0][i] = frame[i];
        frame[0] = -frame[0];  // some change from frame to frame
        return StatusOk;
    }
    float frame[512];
};

void trackerFrame(benchmark::State& state) {
    SpectrumSource source;
    BeatTrackerNode tracker("BeatTracker");
    source.connect(0, &tracker, 0);
    source.run();
    for (auto _ : state) {
        tracker.framesUntilEstimate = 1 << 30;  // keep estimates out of the measurement
        source.run();
    }
    benchmark::DoNotOptimize(tracker.spectralFlux.data());
}
BENCHMARK(trackerFrame);

// process() alone: the frame copy, power spectrum, flux and band update,
// without the framework's block hand-over around it.
void trackerProcess(benchmark::State& state) {
    SpectrumSource source;
    BeatTrackerNode tracker("BeatTracker");
    source.connect(0, &tracker, 0);
    tracker.updateFormats();
    source.outputs[0]->acquireBlock();
    source.process();
    source.outputs[0]->publishBlock();
    tracker.outputs[0]->acquireBlock();
    for (auto _ : state) {
        tracker.framesUntilEstimate = 1 << 30;
        benchmark::DoNotOptimize(tracker.process());
    }
}
BENCHMARK(trackerProcess);

void estimateTempo(benchmark::State& state) {
    SpectrumSource source;
    BeatTrackerNode tracker("BeatTracker");
    source.connect(0, &tracker, 0);
    source.run();
    // Ten seconds of a 120 BPM pulse, so the autocorrelation has structure.
    tracker.framesUntilEstimate = 1 << 30;
    for (int f = 0; f < 861; ++f) tracker.processOnsetStrength(f % 43 == 0 ? 1.0f : 0.0f);
    for (auto _ : state) {
        tracker.estimateTempo();
        benchmark::DoNotOptimize(tracker.tempoBpm);
    }
}
BENCHMARK(estimateTempo);

}  // namespace
