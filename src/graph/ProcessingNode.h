// ProcessingNode: base class of every node of the tempo graph.
//
// A node has an instance name, a fixed set of numbered input and output ports,
// and one step operation, process. Work is pushed: after a node's run has
// published blocks it triggers the nodes that read its outputs, which run at
// once, in the same thread and inside the same call, depth first.
//
// Ports are owned by the node (inputs[i], outputs[i] are the ports with index
// i). A port's bit (1 << index) marks it in the four change masks; ports with
// index 16 or more never appear there.
//
// Threads: every node operation that touches the graph runs under the
// GraphLock. Construction, destruction (base part), run, updateFormats,
// isBlocked, connect, disconnect and disconnectOutputs take it themselves;
// trigger, passThrough and the hooks run under their caller's hold. The graph
// thread builds chains, the streaming thread runs them, the host thread unlinks
// and destroys them.
//
// Lifetime: a node holds one use of the graph resources (GraphLock.h) from
// before its constructor enters the lock until after its destructor left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/GraphLock.h"
#include "graph/InputPort.h"
#include "graph/NodeStatus.h"
#include "graph/OutputPort.h"
#include "graph/StreamFormat.h"

// The port's bit in the change masks; none for an index of 16 or more.
inline std::uint16_t portBit(std::uint16_t index) {
    return index < 16 ? static_cast<std::uint16_t>(1u << index) : std::uint16_t{0};
}

class ProcessingNode {
public:
    // Builds the ports: inputCount inputs of inputKind, outputCount outputs of
    // outputKind (either count may be 0). The name is copied, at most
    // NameCapacity - 1 characters, always terminated; null gives "".
    // [graph thread]
    ProcessingNode(const char* name, std::uint16_t inputCount, StreamKind inputKind,
                   std::uint16_t outputCount, StreamKind outputKind);
    // Destroys the inputs in index order (each unlinks itself), then the
    // outputs (each unlinks its readers and returns its block). [any thread]
    virtual ~ProcessingNode();
    ProcessingNode(const ProcessingNode&) = delete;
    ProcessingNode& operator=(const ProcessingNode&) = delete;

    // One step of work; called only by run (and by a container running its
    // child). The base does nothing and returns StatusOk. [streaming thread]
    virtual NodeStatus process();
    // The port with that index, or null. Link operations find ports only
    // through these, so a container can lend out its child's ports.
    virtual InputPort* inputPort(std::uint16_t index);
    virtual OutputPort* outputPort(std::uint16_t index);
    // The step cycle: unless blocked, pull formats, acquire output blocks,
    // process, and settle the ports by the result; then, if notifyReaders is
    // set, trigger the readers (also when blocked). Returns StatusOk,
    // StatusNoData or StatusBlocked. The blocked check and the format pass
    // are this class's own (isBlocked and updateFormats without their second
    // entry into the lock). [streaming thread]
    virtual NodeStatus run();
    // StatusOk at once while this node is triggering its own readers (breaks
    // cycles); otherwise run(). [streaming thread, graph lock held]
    virtual NodeStatus trigger();
    // Pulls the input formats from their sources, calls the change hooks (on
    // this node, then on parent) and clears the flags and masks.
    virtual void updateFormats();
    // 1 when an input is waiting for a fresh block or an output still has
    // unread readers (giving back blocks that every reader consumed); else 0.
    virtual std::int32_t isBlocked();
    // Hooks called by updateFormats under the graph lock; the base does nothing.
    virtual void inputFormatChanged();
    virtual void outputFormatChanged();

    // Links output outIndex of this node to input inIndex of target.
    // StatusOk, StatusNoOutputPort (tested first), StatusNoInputPort,
    // StatusKindMismatch, StatusAlreadyLinked. [graph or host thread]
    NodeStatus connect(std::uint16_t outIndex, ProcessingNode* target, std::uint16_t inIndex);
    // StatusOk, StatusNoOutputPort, StatusNoInputPort or StatusNotLinked.
    NodeStatus disconnect(std::uint16_t outIndex, ProcessingNode* target, std::uint16_t inIndex);
    // Unlinks every output from every input of target, or from everything
    // when target is null. Always StatusOk.
    NodeStatus disconnectOutputs(ProcessingNode* target);
    // Copies the block that input inIndex reads into the block output outIndex
    // holds (the shape given by the input's format) and returns the held
    // block's buffers; null on any failure: bad index, different kinds, a
    // missing block, or a block too small for the input's format.
    // Takes no lock. [inside process]
    float** passThrough(std::uint16_t inIndex, std::uint16_t outIndex);

    static constexpr std::size_t NameCapacity = 128;

private:
    // Declared first so it is taken before anything else is built and given
    // back after everything else (including the lock hold) is gone.
    GraphResourcesHold resourcesUse;

public:
    ProcessingNode* parent;                          // container that runs this node, or null
    char name[NameCapacity];                         // instance name, always terminated
    std::uint16_t inputFormatChangedBits;            // inputs whose format changed in this pass
    std::uint16_t outputFormatChangedBits;           // outputs whose format changed in this pass
    std::uint16_t inputLinkChangedBits;              // inputs linked/unlinked since the last pass
    std::uint16_t outputLinkChangedBits;             // outputs linked/unlinked since the last pass
    std::int32_t notifyReaders;                      // run ends by triggering readers while set
    std::int32_t notifying;                          // set while run is triggering readers
    std::uint16_t inputCount;                        // number of input ports
    std::uint16_t outputCount;                       // number of output ports
    std::vector<std::unique_ptr<InputPort>> inputs;  // inputs[i] has index i
    std::vector<std::unique_ptr<OutputPort>> outputs;  // outputs[i] has index i

private:
    // The bodies of updateFormats and isBlocked. [graph lock held]
    void updateFormatsHeld();
    std::int32_t blockedHeld();
    void settlePorts(NodeStatus status);
    void notifyAllReaders();
};
