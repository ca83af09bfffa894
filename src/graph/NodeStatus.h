// Result codes shared by the node and port operations of the processing graph.
// A plain 32-bit integer so that a node's process step may return any value;
// ProcessingNode::run gives meaning only to StatusOk, StatusConsumedOnly,
// StatusProducedOnly and StatusNoData and treats every other value alike.
#pragma once

#include <cstdint>

using NodeStatus = std::int32_t;

// Success. As a process result: inputs used, output produced on every port.
inline constexpr NodeStatus StatusOk = 0;
// process: the inputs were used up, nothing was produced.
inline constexpr NodeStatus StatusConsumedOnly = 2;
// process: output was produced; the current input blocks are needed again.
inline constexpr NodeStatus StatusProducedOnly = 3;
// AdapterNode::process: a code run gives no meaning to, so a run of the
// adapter leaves its ports exactly as they were (the adapter steps its chain
// from its push instead).
inline constexpr NodeStatus StatusAdapterStep = 4;
// connect, link: the output port already feeds that input port.
inline constexpr NodeStatus StatusAlreadyLinked = 6;
// connect, link: the two ports carry different stream kinds.
inline constexpr NodeStatus StatusKindMismatch = 7;
// disconnect, unlink, detach: the ports named are not linked to each other.
inline constexpr NodeStatus StatusNotLinked = 8;
// process, run, StreamFormat::copyFrom: nothing to work on.
inline constexpr NodeStatus StatusNoData = 9;
// connect, disconnect: the target node has no input port with that index.
inline constexpr NodeStatus StatusNoInputPort = 10;
// connect, disconnect: the source node has no output port with that index.
inline constexpr NodeStatus StatusNoOutputPort = 11;
// run: the node was not ready (an input has no fresh block, or an output
// block is still being read).
inline constexpr NodeStatus StatusBlocked = 12;
// InputPort::refreshFormat, InputPort::sourceBlock: the input is not linked.
inline constexpr NodeStatus StatusNoSource = 14;
// InputPort::sourceBlock, OutputPort::heldBlock: the output port holds no block.
inline constexpr NodeStatus StatusNoBlock = 15;
// connect, link: the output port already feeds as many inputs as its 16-bit
// link count can describe.
inline constexpr NodeStatus StatusNoRoom = 16;

// The 16-bit "no index" value used for port, block, table and channel indices.
inline constexpr std::uint16_t NoIndex = 0xFFFF;
