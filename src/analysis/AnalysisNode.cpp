#include "analysis/AnalysisNode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "analysis/AnalysisTables.h"
#include "analysis/RealFft.h"
#include "graph/BufferPool.h"
#include "graph/GraphLock.h"

namespace {

// Output format flags that make the node fetch its tables again: channels,
// block length, frame size, window length.
constexpr std::uint16_t TableChanges =
    ChannelsChanged | BlockLengthChanged | FrameSizeChanged | WindowLengthChanged;
// Output format flags that make the node resize its queue: channels, frame size.
constexpr std::uint16_t QueueChanges = ChannelsChanged | FrameSizeChanged;
static_assert(TableChanges == 0x1E && QueueChanges == 0x0A);

// One band edge in bins: trunc(hz / rate x size), limited to size / 2. A value
// that does not come out as a non-negative number (an edge below zero Hz or a
// negative rate) stands for "above everything" and is limited the same way.
std::uint32_t bandEdgeBin(float hz, float rate, std::uint32_t size) {
    const std::uint32_t half = size / 2;
    const long double bin = static_cast<long double>(hz) / rate * size;
    if (!(bin >= 0.0L) || bin >= half) return half;
    return static_cast<std::uint32_t>(bin);
}

}  // namespace

AnalysisNode::AnalysisNode(const char* nodeName)
    : ProcessingNode(nodeName, 1, SampleStream, 1, FrameStream),
      queue(1),
      timeScale(1.0f),
      timeScaleInverse(1.0f),
      frameSizeMode(4),
      hopMode(1),
      mixToMono(0),
      frameSize(0),
      frameOrder(0),
      windowLength(0),
      hopSize(0),
      frameAdvance(0),
      advanceAccumulator(0.0),
      inputConsumed(0),
      firstFrame(1),
      channelCount(0),
      lowCutHz(0.0f),
      highCutHz(1.0e10f),
      lowCutBin(0),
      highCutBin(100000),
      windowIndex(NoIndex),
      windowData(nullptr),
      cosTable(nullptr),
      sinTable(nullptr) {
    setFrameSizeMode(4);
}

AnalysisNode::~AnalysisNode() = default;

void AnalysisNode::setTimeScale(float factor) {
    GraphLockHolder hold;
    timeScale = factor;
    timeScaleInverse = 1.0f / factor;
}

void AnalysisNode::setFrameSizeMode(std::int32_t mode) {
    GraphLockHolder hold;
    frameSizeMode = mode;
    configureSizes();
}

void AnalysisNode::setHopMode(std::int32_t mode) {
    GraphLockHolder hold;
    hopMode = mode;
    configureSizes();
}

void AnalysisNode::setMixToMono(std::int32_t on) {
    if (on == mixToMono) return;
    GraphLockHolder hold;
    mixToMono = on;
    outputs[0]->format.setChannelCount(on != 0 ? 1 : channelCount);
}

void AnalysisNode::inputFormatChanged() {
    const StreamFormat& in = inputs[0]->format;
    StreamFormat& out = outputs[0]->format;
    out.setSampleRate(in.sampleRate);
    channelCount = in.channelCount;
    out.setChannelCount(outputChannels());
    updateBandLimits();
    configureSizes();
}

void AnalysisNode::outputFormatChanged() {
    StreamFormat& out = outputs[0]->format;
    const std::uint16_t changes = out.changed;
    if ((changes & TableChanges) != 0) buildTables();
    if ((changes & QueueChanges) != 0) queue.resize(out.channelCount, out.frameSize);
    updateBandLimits();
    frameAdvance = hopSize;
}

void AnalysisNode::configureSizes() {
    const float rate = inputs[0]->format.sampleRate;
    if (rate == 0.0f) return;
    std::uint32_t base = 1024;
    std::uint32_t order = 10;
    if (rate >= 44100.0f) {
        base = 4096;
        order = 12;
    } else if (rate >= 22050.0f) {
        base = 2048;
        order = 11;
    }
    // Mode 0 keeps the transform size in force, and with it its order.
    if (frameSizeMode != 0) {
        const std::uint32_t shift = frameSizeMode >= 1 && frameSizeMode <= 3
                                        ? static_cast<std::uint32_t>(4 - frameSizeMode)
                                        : 0;
        frameSize = base >> shift;
        frameOrder = order - shift;
    }
    windowLength = static_cast<std::int32_t>(frameSize);
    if (hopMode == 1) hopSize = windowLength / 2;
    if (hopMode == 2) hopSize = windowLength / 4;
    if (hopMode == 3) hopSize = windowLength;
    StreamFormat& out = outputs[0]->format;
    out.setFrameSize(frameSize, static_cast<std::uint16_t>(frameOrder));
    out.setWindowLength(windowLength);
    out.setHopSize(hopSize);
}

void AnalysisNode::updateBandLimits() {
    const float rate = inputs[0]->format.sampleRate;
    // No rate, no band: the division below would have nothing to divide by.
    if (rate == 0.0f || std::isnan(rate)) return;
    lowCutBin = bandEdgeBin(lowCutHz, rate, frameSize);
    highCutBin = bandEdgeBin(highCutHz, rate, frameSize);
}

void AnalysisNode::buildTables() {
    acquireSineTable(frameSize, cosTable, sinTable);
    windowIndex = acquireWindowTable(static_cast<std::uint32_t>(std::max(windowLength, 0)),
                                     RaisedCosineWindow);
}

std::int32_t AnalysisNode::fillQueue(std::int32_t blockLength, std::uint16_t channels,
                                     const float* data) {
    const std::int32_t n = std::min(queue.freeSpace(), blockLength - inputConsumed);
    if (n <= 0) return 0;
    const float* start = data + static_cast<std::ptrdiff_t>(inputConsumed) * channels;
    if (mixToMono != 0 && channels != 1) {
        queue.selectChannel(0);
        queue.writeSamples(start, n, channels, nullptr);
        for (std::uint16_t c = 1; c < channels; ++c)
            queue.accumulateSamples(start + c, n, channels, nullptr);
    } else {
        for (std::uint16_t c = 0; c < channels; ++c) {
            queue.selectChannel(c);
            queue.writeSamples(start + c, n, channels, nullptr);
        }
    }
    queue.advanceWrite(n);
    inputConsumed += n;
    return n;
}

NodeStatus AnalysisNode::process() {
    const std::int32_t blockLength = inputs[0]->format.blockLength;
    BufferBlock* input = nullptr;
    BufferBlock* output = nullptr;
    // Without an input block there is nothing to analyse, and the output block
    // must not go out unfilled.
    if (inputs[0]->sourceBlock(input) != StatusOk) return StatusNoData;
    outputs[0]->heldBlock(output);

    acquireSineTable(frameSize, cosTable, sinTable);
    windowData = windowTableData(windowIndex);
    outputs[0]->format.windowIndex = windowIndex;
    if (output == nullptr || !sizesUsable(*input, *output, blockLength)) {
        // Nothing can be analysed with these sizes (the pool lends no output
        // block for a zero frame size): let the block go unanalysed, so the
        // nodes upstream can move on.
        inputConsumed = 0;
        return StatusConsumedOnly;
    }
    return analyseBlock(input->buffers[0], output->buffers, blockLength);
}

NodeStatus AnalysisNode::analyseBlock(const float* samples, float* const* out,
                                      std::int32_t blockLength) {
    if (firstFrame != 0) {
        firstFrame = 0;
        queue.advanceRead(-(windowLength / 2));
    }
    fillQueue(blockLength, channelCount, samples);
    const bool frameReady = queue.available() >= windowLength;
    if (frameReady) {
        buildSpectrum(out);
        advanceReader();
        fillQueue(blockLength, channelCount, samples);
    }
    if (inputConsumed < blockLength) return StatusProducedOnly;
    inputConsumed = 0;
    return frameReady ? StatusOk : StatusConsumedOnly;
}

std::uint16_t AnalysisNode::outputChannels() const { return mixToMono != 0 ? 1 : channelCount; }

bool AnalysisNode::sizesUsable(const BufferBlock& input, const BufferBlock& output,
                               std::int32_t blockLength) const {
    const std::uint16_t channels = outputChannels();
    const bool rateUsable = inputs[0]->format.sampleRate > 0.0f;
    const bool transformUsable = frameSize >= 2 && frameOrder < 32 &&
                                 (std::uint32_t{1} << frameOrder) == frameSize &&
                                 cosTable != nullptr && sinTable != nullptr;
    const bool queueUsable = channels > 0 && queue.queueChannels >= channels &&
                             queue.capacity >= static_cast<std::uint32_t>(windowLength);
    const bool inputUsable =
        channelCount > 0 && blockLength > 0 && input.bufferCount >= 1 &&
        input.bufferLength >= static_cast<std::uint64_t>(blockLength) * channelCount;
    const bool outputUsable = output.bufferCount >= channels && output.bufferLength >= frameSize;
    return rateUsable && transformUsable && windowUsable() && advanceUsable() && queueUsable &&
           inputUsable && outputUsable;
}

// The window must cover the frame and lie inside the transform buffer.
bool AnalysisNode::windowUsable() const {
    if (windowLength < 2 || static_cast<std::uint32_t>(windowLength) > frameSize ||
        windowData == nullptr)
        return false;
    const BufferPool* pool = theBufferPool();
    const WindowTable* table = pool != nullptr ? pool->windowTableAt(windowIndex) : nullptr;
    return table != nullptr && table->length >= static_cast<std::uint32_t>(windowLength);
}

// Each frame must move the reader on by at least one sample, or it would stand
// still for good, and by no more than a window, or the queue would be asked to
// take more than it holds.
bool AnalysisNode::advanceUsable() const {
    const double step = static_cast<double>(hopSize) * static_cast<double>(timeScaleInverse);
    return step >= 1.0 && step <= static_cast<double>(windowLength);
}

void AnalysisNode::buildSpectrum(float* const* out) {
    const std::uint16_t channels = outputChannels();
    const std::int32_t half = windowLength / 2;
    const std::uint32_t offset = frameSize - static_cast<std::uint32_t>(half);
    for (std::uint16_t c = 0; c < channels; ++c) {
        queue.selectChannel(c);
        queue.readSamples(out[c] + offset, half, 1, windowData);
    }
    queue.advanceRead(half);
    for (std::uint16_t c = 0; c < channels; ++c) {
        queue.selectChannel(c);
        queue.readSamples(out[c], half, 1, windowData + half);
    }
    queue.advanceRead(-half);
    for (std::uint16_t c = 0; c < channels; ++c) {
        std::fill(out[c] + half, out[c] + offset, 0.0f);
        realFft(out[c], frameSize, static_cast<std::uint16_t>(frameOrder), cosTable, sinTable);
        clearOutsideBand(out[c]);
    }
}

void AnalysisNode::clearOutsideBand(float* spectrum) const {
    const std::uint32_t n = frameSize;
    if (lowCutBin > 0) spectrum[0] = 0.0f;
    for (std::uint32_t j = 1; j < lowCutBin; ++j) {
        spectrum[j] = 0.0f;
        spectrum[n - j] = 0.0f;
    }
    for (std::uint32_t k = highCutBin; k <= n / 2; ++k) {
        spectrum[k] = 0.0f;
        // Bin 0 has no imaginary part; its mirror index n would lie past the buffer.
        if (k > 0) spectrum[n - k] = 0.0f;
    }
}

void AnalysisNode::advanceReader() {
    advanceAccumulator =
        advanceAccumulator + static_cast<double>(hopSize) * static_cast<double>(timeScaleInverse);
    frameAdvance = static_cast<std::int32_t>(std::ceil(advanceAccumulator));
    advanceAccumulator = advanceAccumulator - frameAdvance;
    queue.advanceRead(frameAdvance);
}
