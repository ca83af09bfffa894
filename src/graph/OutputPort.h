// OutputPort: the writing end of links. It borrows at most one block from
// theBufferPool, lets its node fill it, publishes it to every linked InputPort
// and returns it to the pool once each of them has consumed it.
//
// Block states: empty (no block) -> held (acquireBlock) -> published
// (publishBlock) -> empty (checkConsumed after the last reader, a format
// change, or releaseBlock).
//
// Threads: no operation here takes the GraphLock; all run under the hold of
// their caller.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/NodeStatus.h"
#include "graph/StreamFormat.h"

class BufferBlock;
class InputPort;
class ProcessingNode;

class OutputPort {
public:
    // No block (blockIndex NoIndex), no links, flags 0, a fresh format.
    OutputPort(StreamKind kind, ProcessingNode* owner, std::uint16_t index);
    // Unlinks every reader and gives the held block back to the pool.
    ~OutputPort();
    OutputPort(const OutputPort&) = delete;
    OutputPort& operator=(const OutputPort&) = delete;

    // Links an input (moving it off any other source). StatusOk,
    // StatusKindMismatch, StatusAlreadyLinked, or StatusNoRoom when 0xFFFF
    // inputs are linked already.
    NodeStatus link(InputPort* input);
    // StatusOk (also at once while this port is already unlinking), or
    // StatusNotLinked.
    NodeStatus unlink(InputPort* input);
    // Unlinks every reader; records a link change even with none linked.
    void unlinkAll();
    // Unlinks the readers that are input ports of node; records a link change
    // only for the ones it unlinks.
    void unlinkNode(ProcessingNode* node);

    // Makes sure a block that fits the format is held (keeping the current one
    // while it fits). The pool may refuse; then nothing is held. Result 0.
    std::int32_t acquireBlock();
    // Returns the held block to the pool; published cleared.
    void releaseBlock();
    // Makes the held block readable: published set, every reader's consumed cleared.
    void publishBlock();
    // 1 while a published block still has a reader that has not consumed it;
    // else 0, after releasing a block that every reader has consumed (or that
    // a format change made stale).
    std::int32_t checkConsumed();
    // checkConsumed() != 0, with the same effects.
    bool isBusy();
    // StatusOk with the held block, or StatusNoBlock with null.
    NodeStatus heldBlock(BufferBlock*& held);
    // trigger() on the owner of every linked input, in link order. Result 0.
    std::int32_t triggerReaders();

    StreamKind kind;                // fixed at construction
    StreamFormat format;            // what this port produces; set by the owner node
    BufferBlock* block;             // the held block, or null
    std::uint16_t blockIndex;       // the held block's pool index, NoIndex when none
    std::uint16_t index;            // position in the owner's outputs
    std::uint16_t bit;              // 1 << index, 0 for index 16 and up
    ProcessingNode* owner;          // the node the port belongs to
    std::int32_t guard;             // set while undoing links, so echoes return at once
    std::vector<InputPort*> links;  // the readers, in the order they were linked
    std::uint16_t linkCount;        // entries in links
    std::int32_t published;         // the held block is readable by the readers

private:
    void noteLinkChange();
    void dropLinks();
};
