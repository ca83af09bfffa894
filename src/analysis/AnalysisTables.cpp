#include "analysis/AnalysisTables.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "graph/BufferPool.h"
#include "graph/NodeStatus.h"

namespace {

// 2 pi as the tables have always formed their steps from it.
constexpr double kTwoPi = 6.28318530717959;
// Float nearest 13.89, the Gaussian's steepness.
constexpr float kGaussianSteepness = 13.89f;

void fillRaisedCosine(float* values, std::uint32_t length) {
    const long double half = static_cast<long double>(length) * 0.5L;
    const long double step =
        static_cast<long double>(kTwoPi) / (static_cast<long double>(length) + 2.0L);
    for (std::uint32_t j = 0; j < length; ++j) {
        const long double phase = (static_cast<long double>(j) + 1.0L - half) * step;
        values[j] = static_cast<float>(0.5L * (1.0L + std::cos(phase)));
    }
}

void fillGaussian(float* values, std::uint32_t length) {
    const float half = static_cast<float>(static_cast<double>(length) * 0.5);
    const float scale = static_cast<float>(2.0 / static_cast<double>(length));
    for (std::uint32_t j = 0; j < length; ++j) {
        const long double d = (static_cast<long double>(j) - half) * scale;
        values[j] =
            static_cast<float>(std::exp(-static_cast<long double>(kGaussianSteepness) * d * d));
    }
}

std::uint32_t sineValueCount(std::uint32_t size) {
    return static_cast<std::uint32_t>(0.75 * static_cast<double>(size) + 2.0);
}

void fillSine(float* values, std::uint32_t count, std::uint32_t size) {
    const double step = kTwoPi / static_cast<double>(size);
    for (std::uint32_t j = 0; j < count; ++j)
        values[j] = static_cast<float>(std::sin(static_cast<double>(j) * step));
}

// Values once computed, kept for the life of the process. The pool goes with
// the last chain, and a host makes one chain per track, so without these every
// track would compute the same tables again (some 500 long-double cosines for
// one window). A table's values depend on nothing but its length and type (or
// its size), so a copy is exactly what computing them again would give.
struct KeptValues {
    std::uint32_t length;
    std::int32_t kind;  // the window type; 0 for a sine table
    std::vector<float> values;
};

constinit std::mutex theKeptMutex;

std::vector<KeptValues>& keptValues() {
    static std::vector<KeptValues> kept;
    return kept;
}

// Fills values[0, count) for (length, kind): from the kept copy when there is
// one, else with fill, keeping what it computed.
template <typename Fill>
void fillKept(float* values, std::uint32_t count, std::uint32_t length, std::int32_t kind,
              Fill&& fill) {
    std::lock_guard<std::mutex> guard(theKeptMutex);
    std::vector<KeptValues>& kept = keptValues();
    for (const KeptValues& k : kept) {
        if (k.length == length && k.kind == kind && k.values.size() == count) {
            std::memcpy(values, k.values.data(), count * sizeof(float));
            return;
        }
    }
    fill(values);
    kept.push_back(KeptValues{length, kind, std::vector<float>(values, values + count)});
}

std::uint16_t findWindowTable(const BufferPool& pool, std::uint32_t length, std::int32_t type) {
    for (std::uint16_t i = 0; i < pool.windowTableCount(); ++i) {
        const WindowTable* table = pool.windowTableAt(i);
        if (table->length == length && table->type == type) return i;
    }
    return NoIndex;
}

std::uint16_t findSineTable(const BufferPool& pool, std::uint32_t size) {
    for (std::uint16_t i = 0; i < pool.sineTableCount(); ++i)
        if (pool.sineTableAt(i)->size == size) return i;
    return NoIndex;
}

std::uint16_t buildWindowTable(BufferPool& pool, std::uint32_t length, std::int32_t type) {
    auto table = std::make_unique<WindowTable>(length, type);
    fillKept(table->values, length, length, type, [&](float* values) {
        if (type == RaisedCosineWindow)
            fillRaisedCosine(values, length);
        else
            fillGaussian(values, length);
    });
    return pool.appendWindowTable(std::move(table));
}

std::uint16_t buildSineTable(BufferPool& pool, std::uint32_t size) {
    const std::uint32_t count = sineValueCount(size);
    auto table = std::make_unique<SineTable>(size, count);
    fillKept(table->values, count, size, 0, [&](float* values) { fillSine(values, count, size); });
    return pool.appendSineTable(std::move(table));
}

}  // namespace

std::uint16_t acquireWindowTable(std::uint32_t length, std::int32_t type) {
    if (length == 0 || (type != RaisedCosineWindow && type != GaussianWindow)) return NoIndex;
    BufferPool* pool = provideBufferPool();
    if (pool == nullptr) return NoIndex;
    const std::uint16_t found = findWindowTable(*pool, length, type);
    return found != NoIndex ? found : buildWindowTable(*pool, length, type);
}

const float* windowTableData(std::int32_t index) {
    const BufferPool* pool = theBufferPool();
    if (pool == nullptr || index < 0 || index >= pool->windowTableCount()) return nullptr;
    return pool->windowTableAt(static_cast<std::uint16_t>(index))->values;
}

std::uint16_t acquireSineTable(std::uint32_t size, const float*& cosView, const float*& sinView) {
    cosView = nullptr;
    sinView = nullptr;
    if (size == 0) return NoIndex;
    BufferPool* pool = provideBufferPool();
    if (pool == nullptr) return NoIndex;
    std::uint16_t index = findSineTable(*pool, size);
    if (index == NoIndex) index = buildSineTable(*pool, size);
    if (index == NoIndex) return NoIndex;
    const SineTable* table = pool->sineTableAt(index);
    sinView = table->values;
    cosView = table->values + size / 4;
    return index;
}
