/*
 * Carries out a node's step cycle and keeps its ports' formats, blocks and links in order around
 * each step. In run, control passes from the blocked check through the format pass and block
 * acquisition to process, whose result settlePorts turns into consuming, publishing or releasing;
 * triggering the readers comes last and leads into their own run. That recursion happens while the
 * caller still holds the GraphLock, so holds nest along the chain. Ports and hooks communicate
 * through the change masks, which the format pass reads under the same hold.
 */
#include "graph/ProcessingNode.h"

#include <algorithm>

#include "graph/BufferPool.h"

namespace {

// A 200-character name keeps its first 127 characters and gets its terminator at index 127. Null
// skips the loop, so the terminator lands at index 0.
void copyName(char (&destination)[ProcessingNode::NameCapacity], const char* source) {
    std::size_t length = 0;
    if (source != nullptr) {
        while (length < ProcessingNode::NameCapacity - 1 && source[length] != '\0') {
            destination[length] = source[length];
            ++length;
        }
    }
    destination[length] = '\0';
}

}  // namespace

ProcessingNode::ProcessingNode(const char* nodeName, std::uint16_t inputCountWanted,
                               StreamKind inputKind, std::uint16_t outputCountWanted,
                               StreamKind outputKind)
    : parent(nullptr),
      name{},
      inputFormatChangedBits(0),
      outputFormatChangedBits(0),
      inputLinkChangedBits(0),
      outputLinkChangedBits(0),
      notifyReaders(1),
      notifying(0),
      inputCount(0),
      outputCount(0) {
    GraphLockHolder hold;
    copyName(name, nodeName);
    inputs.reserve(inputCountWanted);
    // Each port has its own allocation, so the raw pointers that links keep to it do not depend on
    // where the vector stores its elements.
    for (std::uint16_t i = 0; i < inputCountWanted; ++i) {
        inputs.push_back(std::make_unique<InputPort>(inputKind, this, i));
    }
    outputs.reserve(outputCountWanted);
    for (std::uint16_t i = 0; i < outputCountWanted; ++i) {
        outputs.push_back(std::make_unique<OutputPort>(outputKind, this, i));
    }
    inputCount = inputCountWanted;
    outputCount = outputCountWanted;
}

ProcessingNode::~ProcessingNode() {
    // Members are destroyed after this body ends, when the hold is already gone. The ports are
    // therefore destroyed here by hand, so that their unlinking happens under the lock and while
    // the node's masks still exist.
    GraphLockHolder hold;
    for (auto& input : inputs) {
        input.reset();
    }
    for (auto& output : outputs) {
        output.reset();
    }
    inputs.clear();
    outputs.clear();
    inputCount = 0;
    outputCount = 0;
}

NodeStatus ProcessingNode::process() { return StatusOk; }

InputPort* ProcessingNode::inputPort(std::uint16_t index) {
    return index < inputCount ? inputs[index].get() : nullptr;
}

OutputPort* ProcessingNode::outputPort(std::uint16_t index) {
    return index < outputCount ? outputs[index].get() : nullptr;
}

NodeStatus ProcessingNode::run() {
    GraphLockHolder hold;
    NodeStatus status = StatusBlocked;
    // Inside this hold: the checks run without entering the lock once more.
    if (blockedHeld() == 0) {
        // Formats come before blocks because acquireBlock keeps or replaces a block according to
        // the output's current format.
        updateFormatsHeld();
        for (auto& output : outputs) {
            output->acquireBlock();
        }
        const NodeStatus result = process();
        settlePorts(result);
        // Results other than StatusNoData are folded into StatusOk, so the caller of run cannot
        // tell StatusConsumedOnly or StatusProducedOnly from a full step.
        status = result == StatusNoData ? StatusNoData : StatusOk;
    }
    // A blocked node gets here too: triggering gives readers that still hold up an output another
    // chance to consume it, which can unblock a later run.
    if (notifyReaders != 0) {
        notifyAllReaders();
    }
    return status;
}

// StatusOk consumes the inputs and publishes the outputs; StatusConsumedOnly consumes but releases
// the outputs; StatusProducedOnly publishes and leaves the inputs unread; StatusNoData releases
// the outputs and leaves the inputs unread. Any other result changes nothing, so acquired blocks
// stay held but unpublished.
void ProcessingNode::settlePorts(NodeStatus result) {
    if (result == StatusConsumedOnly || result == StatusNoData) {
        for (auto& output : outputs) {
            output->releaseBlock();
        }
        if (result == StatusNoData) {
            return;
        }
    }
    if (result == StatusOk || result == StatusConsumedOnly) {
        for (auto& input : inputs) {
            input->markConsumed();
        }
    }
    if (result == StatusOk || result == StatusProducedOnly) {
        for (auto& output : outputs) {
            output->publishBlock();
        }
    }
}

void ProcessingNode::notifyAllReaders() {
    // If A feeds B and B feeds A, B's trigger of A finds this flag set and returns StatusOk
    // instead of running A again. Only trigger tests it; a direct run does not.
    notifying = 1;
    for (auto& output : outputs) {
        output->triggerReaders();
    }
    notifying = 0;
}

NodeStatus ProcessingNode::trigger() {
    if (notifying != 0) {
        return StatusOk;
    }
    return run();
}

void ProcessingNode::updateFormats() {
    GraphLockHolder hold;
    updateFormatsHeld();
}

void ProcessingNode::updateFormatsHeld() {
    inputFormatChangedBits = 0;
    outputFormatChangedBits = 0;
    for (auto& input : inputs) {
        input->refreshFormat();
    }
    // A new or removed link calls the hook even when the format itself stayed the same. The node's
    // own hook goes first, so the parent sees what it has already changed.
    if (inputFormatChangedBits != 0 || inputLinkChangedBits != 0) {
        inputFormatChanged();
        if (parent != nullptr) {
            parent->inputFormatChanged();
        }
    }
    for (auto& input : inputs) {
        input->format.changed = 0;
    }
    // Outputs are examined after the input hooks, so an output format changed by such a hook is
    // reported in this same pass. Changes on outputs 0 and 2 give the mask 1 | 4 = 5.
    for (auto& output : outputs) {
        if (output->format.hasChanged()) {
            outputFormatChangedBits =
                static_cast<std::uint16_t>(outputFormatChangedBits | output->bit);
        }
    }
    if (outputFormatChangedBits != 0 || outputLinkChangedBits != 0) {
        outputFormatChanged();
        if (parent != nullptr) {
            parent->outputFormatChanged();
        }
    }
    for (auto& output : outputs) {
        output->format.changed = 0;
    }
    // The link masks are cleared last so that both hooks can read them. The format masks stay set
    // until the next pass, so process can still see which formats changed.
    inputLinkChangedBits = 0;
    outputLinkChangedBits = 0;
}

std::int32_t ProcessingNode::isBlocked() {
    GraphLockHolder hold;
    return blockedHeld();
}

std::int32_t ProcessingNode::blockedHeld() {
    // The first waiting input ends the check, so the outputs are not examined then and their
    // consumed blocks are not given back by this call.
    for (auto& input : inputs) {
        if (input->isWaiting() != 0) {
            return 1;
        }
    }
    for (auto& output : outputs) {
        if (output->isBusy()) {
            return 1;
        }
    }
    return 0;
}

void ProcessingNode::inputFormatChanged() {}

void ProcessingNode::outputFormatChanged() {}

namespace {

// The two ports a link operation names, found through the virtual look-ups; the
// output is looked up first, so a bad output index wins over a bad input index.
NodeStatus findLinkPorts(ProcessingNode& source, std::uint16_t outIndex, ProcessingNode* target,
                         std::uint16_t inIndex, OutputPort*& out, InputPort*& in) {
    out = source.outputPort(outIndex);
    if (out == nullptr) {
        return StatusNoOutputPort;
    }
    in = target != nullptr ? target->inputPort(inIndex) : nullptr;
    return in != nullptr ? StatusOk : StatusNoInputPort;
}

}  // namespace

NodeStatus ProcessingNode::connect(std::uint16_t outIndex, ProcessingNode* target,
                                   std::uint16_t inIndex) {
    GraphLockHolder hold;
    OutputPort* out = nullptr;
    InputPort* in = nullptr;
    const NodeStatus found = findLinkPorts(*this, outIndex, target, inIndex, out, in);
    return found == StatusOk ? out->link(in) : found;
}

NodeStatus ProcessingNode::disconnect(std::uint16_t outIndex, ProcessingNode* target,
                                      std::uint16_t inIndex) {
    GraphLockHolder hold;
    OutputPort* out = nullptr;
    InputPort* in = nullptr;
    const NodeStatus found = findLinkPorts(*this, outIndex, target, inIndex, out, in);
    return found == StatusOk ? out->unlink(in) : found;
}

NodeStatus ProcessingNode::disconnectOutputs(ProcessingNode* target) {
    GraphLockHolder hold;
    // The loop ends at the first null port instead of at outputCount, because a container has an
    // outputCount of 0 yet lends out its child's ports.
    for (std::uint16_t j = 0; OutputPort* out = outputPort(j); ++j) {
        if (target != nullptr) {
            out->unlinkNode(target);
        } else {
            out->unlinkAll();
        }
        // Stops before j reaches NoIndex, so the 16-bit counter cannot wrap to 0 and loop forever
        // if an override returns a port for each index.
        if (j == NoIndex - 1) {
            break;
        }
    }
    return StatusOk;
}

namespace {

// Whether block offers `count` buffers of `length` floats.
bool offers(const BufferBlock& block, std::uint16_t count, std::uint64_t length) {
    return block.bufferCount >= count && block.bufferLength >= length;
}

}  // namespace

float** ProcessingNode::passThrough(std::uint16_t inIndex, std::uint16_t outIndex) {
    if (inIndex >= inputCount || outIndex >= outputCount) {
        return nullptr;
    }
    InputPort& in = *inputs[inIndex];
    OutputPort& out = *outputs[outIndex];
    if (in.kind != out.kind) {
        return nullptr;
    }
    BufferBlock* from = nullptr;
    BufferBlock* to = nullptr;
    if (in.sourceBlock(from) != StatusOk || out.heldBlock(to) != StatusOk) {
        return nullptr;
    }
    const std::uint16_t channels = in.format.channelCount;
    // A FrameStream block has one buffer per channel, each with frameSize floats. Other kinds keep
    // all channels in buffer 0: 2 channels with a blockLength of 512 need 1024 floats there.
    if (in.kind == FrameStream) {
        const std::uint32_t n = in.format.frameSize;
        if (!offers(*from, channels, n) || !offers(*to, channels, n)) {
            return nullptr;
        }
        for (std::uint16_t k = 0; k < channels; ++k) {
            std::copy_n(from->buffers[k], n, to->buffers[k]);
        }
    } else {
        // The product is formed in 64 bits so that a large format cannot wrap and pass the size
        // test. A total of zero or less copies nothing, yet the call still returns the buffers.
        const std::int64_t total = static_cast<std::int64_t>(channels) * in.format.blockLength;
        const std::uint64_t n = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        if (n > 0 && (!offers(*from, 1, n) || !offers(*to, 1, n))) {
            return nullptr;
        }
        std::copy_n(from->buffers[0], n, to->buffers[0]);
    }
    return to->buffers;
}
