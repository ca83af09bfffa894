// Speed of the real FFT, of the analysis of one block through the chain
// Adapter1 -> BPMPlugin{Input -> Analysis}, and of the same block through the
// whole chain with the beat tracker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/AnalysisTables.h"
#include "analysis/RealFft.h"
#include "graph/AdapterNode.h"
#include "graph/BufferPool.h"
#include "graph/GraphLock.h"
#include "filter/TempoChain.h"

namespace {

// One transform of n points; each iteration restores the input first (a copy
// of n floats), since the transform works in place.
void BM_RealFft(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::uint16_t order = 0;
    while ((1u << order) < n) ++order;
    GraphLockHolder hold;
    provideBufferPool();
    const float* cosView = nullptr;
    const float* sinView = nullptr;
    acquireSineTable(n, cosView, sinView);

    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> input(n);
    for (float& v : input) v = uniform(random);
    std::vector<float> buffer(n);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buffer.begin());
        realFft(buffer.data(), n, order, cosView, sinView);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealFft)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096);

// One push of a 1024-frame stereo block at 44.1 kHz into "Adapter1", as the
// tempo filter makes it: the block is queued, copied by "Input", mixed to
// mono and framed by "Analysis" (two 512-point spectra per block once the
// chain runs in its steady state).
void BM_AnalysisStepOfOneBlock(benchmark::State& state) {
    // The filter's chain without its tracker: the analysis alone is measured.
    TempoChain chain = BuildTempoChain({nullptr, false, 1});
    AdapterNode* adapter = chain.adapter.get();

    std::mt19937 random(2);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<std::int16_t> pcm(2 * 1024);
    for (auto& v : pcm) v = static_cast<std::int16_t>(value(random));
    // Fill the adapter's queue first, so every measured push runs the
    // chain's steady state.
    for (int i = 0; i < 32; ++i) {
        adapter->setChannelCount(2);
        adapter->setSampleRate(44100.0f);
        adapter->pushPcm16(pcm.data(), 1024);
    }
    for (auto _ : state) {
        adapter->setChannelCount(2);
        adapter->setSampleRate(44100.0f);
        adapter->pushPcm16(pcm.data(), 1024);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AnalysisStepOfOneBlock);

// The same push through the whole chain as the tempo filter builds it,
// Adapter1 -> BPMPlugin{Input -> Analysis -> BeatTracker}: the step plus its
// tracking (two frames, and a tempo estimate every 86 frames). The counter
// realtime is seconds of 44.1 kHz audio per second of CPU.
void BM_StepWithTracking(benchmark::State& state) {
    TempoChain chain = BuildTempoChain();
    AdapterNode* adapter = chain.adapter.get();

    // A 120 BPM click over noise, so the tracker has beats to find.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<std::int16_t> pcm(2 * 1024 * 43);
    for (std::size_t f = 0; f < pcm.size() / 2; ++f) {
        const bool click = f % 22050 < 400;
        const auto v = static_cast<std::int16_t>(noise(random) + (click ? 20000 : 0));
        pcm[2 * f] = v;
        pcm[2 * f + 1] = v;
    }
    std::size_t block = 0;
    for (auto _ : state) {
        adapter->setChannelCount(2);
        adapter->setSampleRate(44100.0f);
        adapter->pushPcm16(pcm.data() + 2 * 1024 * block, 1024);
        block = (block + 1) % 43;
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepWithTracking);

}  // namespace
