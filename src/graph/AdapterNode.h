// AdapterNode: the entry of the node chain ("Adapter1").
//
// The tempo filter hands it every media sample as interleaved 16-bit frames.
// The adapter converts them to floats into its queue (one ring of interleaved
// samples), cuts the queue into blocks of BlockFrames frames, publishes each on
// output port 0 and runs its downstream node itself, synchronously inside the
// push. It neither mixes channels nor resamples: its output format is a
// SampleStream with the pushed channel count and rate and blockLength 1024.
//
// Its input port exists but is never linked. notifyReaders is 0: the adapter
// drives its downstream node directly.
//
// Threads: attach on the graph thread while the chain is built; the setters,
// hasRoom and pushPcm16 on the streaming thread for every media sample. All of
// them take the GraphLock; pushPcm16 holds it for the whole push, since its
// chain steps borrow blocks from the pool that every chain shares.
#pragma once

#include <cstdint>

#include "graph/NodeStatus.h"
#include "graph/ProcessingNode.h"
#include "graph/SampleQueue.h"

class AdapterNode : public ProcessingNode {
public:
    static constexpr std::int32_t BlockFrames = 1024;

    // One SampleStream input, one SampleStream output. [graph thread]
    explicit AdapterNode(const char* name);
    ~AdapterNode() override;

    // Returns 4: a status run treats as nothing consumed, published or
    // released. The adapter is never run; it steps its chain from pushPcm16.
    NodeStatus process() override;

    // channelCount <- n; output format: setChannelCount(n), setBlockLength(1024).
    // [streaming thread]
    void setChannelCount(std::uint16_t n);
    // sampleRate <- rate; output format: setSampleRate(rate). [streaming thread]
    void setSampleRate(float rate);
    // downstream <- node; links output 0 to node's input inputIndex (the
    // status of connect, StatusNoInputPort for an index outside 16 bits).
    // StatusOk with no node. [graph thread]
    NodeStatus attach(ProcessingNode* node, std::int32_t inputIndex);
    // True with no downstream node or while the queue has no capacity;
    // otherwise whether freeSpace() > channelCount x frames. [streaming thread]
    bool hasRoom(std::int32_t frames);
    // Queues frames x channelCount samples and runs chain steps: one step when
    // they fit at once, else steps until they fit and then one more. Dropped
    // when no downstream node is attached. Always 0. [streaming thread]
    std::int32_t pushPcm16(const std::int16_t* samples, std::int32_t frames);
    // Moves channelCount x blockLength samples (of port's format) from queue
    // into the block port holds and publishes it; 0 (nothing moved) when the
    // port is busy, holds no block (or one too small), the block would be
    // empty, or too little is queued.
    // Returns the number of samples moved. [streaming thread]
    std::int32_t fillFromQueue(OutputPort* port, SampleQueue* source);

    std::uint16_t channelCount;  // channels of the pushed frames
    float sampleRate;            // samples per second of the pushed frames
    ProcessingNode* downstream;  // node output 0 feeds, or null
    SampleQueue queue;           // audio waiting to be cut into blocks; one reader

private:
    void runChainStep();
    // Makes the ring at least `atLeast` samples (`wanted` when larger), keeping the
    // queued samples; false when that does not fit the queue's cursors.
    bool growQueue(std::int64_t atLeast, std::int64_t wanted);
};
