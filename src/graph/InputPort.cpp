/*
 * Holds the reader's half of a link and reports to the source when its block is finished with.
 * OutputPort::link starts a link through setSource; after that refreshFormat and sourceBlock read
 * from the source, and markConsumed lets it reclaim the block. Link and format changes are only
 * recorded as bits in the owner, for the node to act on.
 */
#include "graph/InputPort.h"

#include "graph/BufferPool.h"
#include "graph/OutputPort.h"
#include "graph/ProcessingNode.h"

InputPort::InputPort(StreamKind portKind, ProcessingNode* portOwner, std::uint16_t portIndex)
    : kind(portKind),
      format(portKind),
      source(nullptr),
      index(portIndex),
      owner(portOwner),
      guard(0),
      consumed(0),
      bit(portBit(portIndex)) {
    provideBufferPool();
}

InputPort::~InputPort() {
    if (source != nullptr) {
        detach(source);
    }
}

NodeStatus InputPort::setSource(OutputPort* output) {
    // The old source's unlink calls back into detach, which clears source and format, so the new
    // source must be stored afterwards.
    if (source != nullptr) {
        source->unlink(this);
    }
    source = output;
    consumed = 0;
    if (owner != nullptr) {
        owner->inputLinkChangedBits = static_cast<std::uint16_t>(owner->inputLinkChangedBits | bit);
    }
    return StatusOk;
}

NodeStatus InputPort::detach(OutputPort* expected) {
    if (guard != 0) {
        return StatusOk;
    }
    if (expected == nullptr && source == nullptr) {
        return StatusOk;
    }
    if (expected != nullptr && expected != source) {
        return StatusNotLinked;
    }
    // From here source is non-null: the checks above leave either a null expected with a source,
    // or an expected equal to it. The guard stops the detach that unlink calls in return.
    guard = 1;
    source->unlink(this);
    source = nullptr;
    format.resetFormat();
    if (owner != nullptr) {
        owner->inputLinkChangedBits = static_cast<std::uint16_t>(owner->inputLinkChangedBits | bit);
    }
    guard = 0;
    return StatusOk;
}

NodeStatus InputPort::refreshFormat() {
    if (source == nullptr) {
        return StatusNoSource;
    }
    format.copyFrom(&source->format);
    if (format.hasChanged() && owner != nullptr) {
        owner->inputFormatChangedBits =
            static_cast<std::uint16_t>(owner->inputFormatChangedBits | bit);
    }
    return StatusOk;
}

NodeStatus InputPort::sourceBlock(BufferBlock*& block) {
    block = nullptr;
    if (source == nullptr) {
        return StatusNoSource;
    }
    return source->heldBlock(block);
}

void InputPort::markConsumed() {
    // For the last reader, checkConsumed releases the block and clears consumed again; isWaiting
    // then still gives 1, because published is 0.
    consumed = 1;
    if (source != nullptr) {
        source->checkConsumed();
    }
}

std::int32_t InputPort::isWaiting() {
    if (source == nullptr) {
        return 0;
    }
    return (source->published == 0 || consumed != 0) ? 1 : 0;
}
