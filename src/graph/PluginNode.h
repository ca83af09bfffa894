// PluginNode: the "BPMPlugin" container.
//
// Holds the fixed chain "Input" -> "Analysis" -> "BeatTracker". It has no
// ports of its own: it lends out its Input child's ports as its own, and its
// process runs the Input child, whose run triggers the Analysis child, whose
// run triggers the BeatTracker. One run of the container is one pass through
// the whole chain for whatever data is ready.
//
// Whoever builds the chain creates the three children, stores them here (the
// container then owns them), sets the Input child's parent to the container,
// links Input -> Analysis -> BeatTracker and sets childrenWired.
//
// Threads: run on the streaming thread; built on the graph thread; destroyed
// on the host or graph thread, each child under its own hold of the GraphLock.
#pragma once

#include <cstdint>

#include "graph/NodeStatus.h"
#include "graph/ProcessingNode.h"

class InputNode;
class AnalysisNode;
class BeatTrackerNode;

class PluginNode : public ProcessingNode {
public:
    // No ports of its own, no children. [graph thread]
    explicit PluginNode(const char* name);
    // Destroys inputChild, analysisChild, trackerChild in that order (those
    // present), each under its own GraphLock hold; then the base part.
    ~PluginNode() override;

    // inputChild->run(); StatusNoData when there is no Input child.
    // [streaming thread]
    NodeStatus process() override;
    // The Input child's ports; null when there is no Input child.
    InputPort* inputPort(std::uint16_t index) override;
    OutputPort* outputPort(std::uint16_t index) override;

    std::int32_t childrenWired;      // 1 while Input's output feeds Analysis's input
    InputNode* inputChild;           // the "Input" node, owned, or null
    AnalysisNode* analysisChild;     // the "Analysis" node, owned, or null
    BeatTrackerNode* trackerChild;   // the "BeatTracker" node, owned, or null
};
