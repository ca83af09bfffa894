// Small nodes for exercising the framework: they record what the framework
// asks of them and answer with whatever status the test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/BufferPool.h"
#include "graph/ProcessingNode.h"

class RecordingNode : public ProcessingNode {
public:
    RecordingNode(const char* nodeName, std::uint16_t ins, StreamKind inKind, std::uint16_t outs, StreamKind outKind,
                  std::vector<std::string>* calls = nullptr)
        : ProcessingNode(nodeName, ins, inKind, outs, outKind), journal(calls) {}

    NodeStatus process() override {
        ++processCalls;
        note("process");
        return onProcess ? onProcess() : result;
    }
    NodeStatus run() override {
        ++runCalls;
        return ProcessingNode::run();
    }
    NodeStatus trigger() override {
        ++triggerCalls;
        note("trigger");
        return ProcessingNode::trigger();
    }
    void inputFormatChanged() override {
        ++inputHookCalls;
        note("inputFormatChanged");
    }
    void outputFormatChanged() override {
        ++outputHookCalls;
        note("outputFormatChanged");
    }

    NodeStatus result = StatusOk;
    std::function<NodeStatus()> onProcess;
    int processCalls = 0;
    int runCalls = 0;
    int triggerCalls = 0;
    int inputHookCalls = 0;
    int outputHookCalls = 0;

private:
    void note(const char* what) {
        if (journal != nullptr) {
            journal->push_back(std::string(name) + "." + what);
        }
    }
    std::vector<std::string>* journal;
};

// Gives a sample output a valid shape so the pool lends it blocks.
inline void setSampleShape(StreamFormat& format, std::uint16_t channels, std::int32_t frames, float rate = 44100.0f) {
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setBlockLength(frames);
}

inline void setFrameShape(StreamFormat& format, std::uint16_t channels, std::uint32_t size, std::uint16_t order) {
    format.setSampleRate(44100.0f);
    format.setChannelCount(channels);
    format.setFrameSize(size, order);
}

// The block an output port holds, or null.
inline BufferBlock* held(OutputPort& port) {
    BufferBlock* block = nullptr;
    port.heldBlock(block);
    return block;
}
