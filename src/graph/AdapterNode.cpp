#include "graph/AdapterNode.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "graph/BufferPool.h"
#include "graph/GraphLock.h"

namespace {

// The queue holds this many pushes (or blocks, whichever is larger).
constexpr std::int64_t QueueDepth = 8;
// The most samples the queue may hold (64 MiB of floats). The ring grows with the
// channel count and the push size; a stream that would need more (tens of
// thousands of channels, or pushes of millions of frames) is not analysed.
constexpr std::int64_t MaxQueueSamples = std::int64_t{1} << 24;

}  // namespace

AdapterNode::AdapterNode(const char* nodeName)
    : ProcessingNode(nodeName, 1, SampleStream, 1, SampleStream),
      channelCount(0),
      sampleRate(0.0f),
      downstream(nullptr),
      queue(1) {
    notifyReaders = 0;
}

AdapterNode::~AdapterNode() = default;

NodeStatus AdapterNode::process() { return StatusAdapterStep; }

void AdapterNode::setChannelCount(std::uint16_t n) {
    GraphLockHolder hold;
    channelCount = n;
    outputs[0]->format.setChannelCount(n);
    outputs[0]->format.setBlockLength(BlockFrames);
}

void AdapterNode::setSampleRate(float rate) {
    GraphLockHolder hold;
    sampleRate = rate;
    outputs[0]->format.setSampleRate(rate);
}

NodeStatus AdapterNode::attach(ProcessingNode* node, std::int32_t inputIndex) {
    GraphLockHolder hold;
    downstream = node;
    if (node == nullptr) {
        return StatusOk;
    }
    // An index that does not fit 16 bits names no port; never let it wrap
    // around to a port that does exist.
    if (inputIndex < 0 || inputIndex >= NoIndex) {
        return StatusNoInputPort;
    }
    return connect(0, node, static_cast<std::uint16_t>(inputIndex));
}

bool AdapterNode::hasRoom(std::int32_t frames) {
    GraphLockHolder hold;
    if (downstream == nullptr || queue.capacity == 0) {
        return true;
    }
    const std::int64_t need = static_cast<std::int64_t>(channelCount) * frames;
    return static_cast<std::int64_t>(queue.freeSpace()) > need;
}

std::int32_t AdapterNode::pushPcm16(const std::int16_t* samples, std::int32_t frames) {
    // The whole push, queue and block filling included, runs under the lock:
    // the block comes from the pool that every chain of the process shares.
    GraphLockHolder hold;
    if (downstream == nullptr) {
        return 0;
    }
    const std::int64_t need = static_cast<std::int64_t>(channelCount) * frames;
    const std::int64_t ring =
        QueueDepth * channelCount * std::max<std::int64_t>(frames, BlockFrames);
    if (need > static_cast<std::int64_t>(queue.capacity)) {
        if (ring > MaxQueueSamples) {
            return 0;
        }
        queue.resize(1, static_cast<std::uint32_t>(ring));
        if (need > static_cast<std::int64_t>(queue.capacity)) {
            return 0;  // the ring could not be allocated
        }
    }
    const std::int32_t count = static_cast<std::int32_t>(std::max<std::int64_t>(need, 0));
    const std::int64_t block = static_cast<std::int64_t>(channelCount) * BlockFrames;
    bool written = false;
    while (!written) {
        const std::int32_t room = std::max(queue.freeSpace(), 0);
        if (room < count && queue.available() < block) {
            // Less than a block is queued, so no chain step can take anything out,
            // and the push does not fit beside it: waiting for room would never
            // end. This can arise before the first step or after steps that left
            // a remainder, so it is asked before every step. The ring grows
            // instead, keeping what is queued.
            if (!growQueue(need + queue.available(), ring)) {
                return 0;
            }
            continue;
        }
        if (room >= count) {
            if (count > 0) {
                queue.selectChannel(0);
                queue.writePcm16(samples, count, 1, nullptr);
                queue.advanceWrite(count);
            }
            written = true;
        }
        runChainStep();
    }
    return 0;
}

bool AdapterNode::growQueue(std::int64_t atLeast, std::int64_t wanted) {
    const std::int64_t ring = std::max(atLeast, wanted);
    if (ring > MaxQueueSamples) {
        return false;
    }
    const std::int32_t queued = std::max(queue.available(), 0);
    std::vector<float> kept(static_cast<std::size_t>(queued));
    queue.selectChannel(0);
    queue.readSamples(kept.data(), queued, 1, nullptr);
    queue.resize(1, static_cast<std::uint32_t>(ring));
    if (queue.capacity < static_cast<std::uint32_t>(ring)) {
        return false;
    }
    queue.writeSamples(kept.data(), queued, 1, nullptr);
    queue.advanceWrite(queued);
    return true;
}

void AdapterNode::runChainStep() {
    updateFormats();
    OutputPort* port = outputs[0].get();
    port->acquireBlock();
    fillFromQueue(port, &queue);
    downstream->run();
    updateFormats();
}

std::int32_t AdapterNode::fillFromQueue(OutputPort* port, SampleQueue* source) {
    GraphLockHolder hold;
    if (port == nullptr || source == nullptr || port->isBusy()) {
        return 0;
    }
    BufferBlock* block = nullptr;
    if (port->heldBlock(block) != StatusOk) {
        return 0;
    }
    const std::int64_t wanted =
        static_cast<std::int64_t>(port->format.channelCount) * port->format.blockLength;
    // An empty block would be published as if it carried audio; a block too
    // small for the format would be overrun.
    if (wanted <= 0 || wanted > static_cast<std::int64_t>(block->bufferLength)) {
        return 0;
    }
    const std::int32_t n = static_cast<std::int32_t>(wanted);
    if (source->available() < n) {
        return 0;
    }
    source->readSamples(block->buffers[0], n, 1, nullptr);
    source->advanceRead(n);
    port->publishBlock();
    return n;
}
