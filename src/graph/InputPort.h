// InputPort: the reading end of a link. It reads from at most one OutputPort,
// its source, keeps a copy of the source's format and tells the source when it
// has finished with the published block.
//
// Threads: no operation here takes the GraphLock; all run under the hold of
// their caller (ProcessingNode's connect/disconnect/run, a node's destructor).
#pragma once

#include <cstdint>

#include "graph/NodeStatus.h"
#include "graph/StreamFormat.h"

class BufferBlock;
class OutputPort;
class ProcessingNode;

class InputPort {
public:
    // No source, flags 0, bit = 1 << index (0 for index 16 and up), a fresh
    // format of the kind. Creates theBufferPool if none exists yet.
    InputPort(StreamKind kind, ProcessingNode* owner, std::uint16_t index);
    // Detaches from its source, if any.
    ~InputPort();
    InputPort(const InputPort&) = delete;
    InputPort& operator=(const InputPort&) = delete;

    // Makes output the source (moving the port off an earlier source first),
    // clears consumed and records the link change. Called only by
    // OutputPort::link. Result StatusOk.
    NodeStatus setSource(OutputPort* output);
    // Drops the source: with null whatever it is, else only if it is expected
    // (StatusNotLinked otherwise). Unsets the format and records the change.
    NodeStatus detach(OutputPort* expected);
    // Copies the source's format; sets the port's bit in the owner's
    // inputFormatChangedBits when the copy shows a change. StatusNoSource when
    // unlinked.
    NodeStatus refreshFormat();
    // The block the source holds: StatusOk, StatusNoSource or StatusNoBlock.
    NodeStatus sourceBlock(BufferBlock*& block);
    // Sets consumed and lets the source give its block back once every reader
    // has consumed it.
    void markConsumed();
    // 1 when linked and the source has no published block or this port has
    // consumed it already; 0 otherwise (an unlinked port never waits).
    std::int32_t isWaiting();

    StreamKind kind;        // fixed at construction
    StreamFormat format;    // copy of the source's format; unset while unlinked
    OutputPort* source;     // the output feeding this input, or null
    std::uint16_t index;    // position in the owner's inputs
    ProcessingNode* owner;  // the node the port belongs to
    std::int32_t guard;     // set while undoing the link, so the echo returns at once
    std::int32_t consumed;  // finished with the block the source published
    std::uint16_t bit;      // 1 << index, 0 for index 16 and up
};
