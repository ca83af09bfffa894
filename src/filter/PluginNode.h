// PluginNode: the "BPMPlugin" container.
//
// Holds the fixed chain "Input" -> "Analysis" -> "BeatTracker". It has no
// ports of its own: it lends out its Input child's ports as its own, and its
// process runs the Input child, whose run triggers the Analysis child, whose
// run triggers the BeatTracker. One run of the container is one pass through
// the whole chain for whatever data is ready.
//
// The chain builder (filter/TempoChain.h) creates the three children, stores
// them here (the container owns them), sets the Input child's parent to the
// container, links Input -> Analysis -> BeatTracker and sets childrenWired.
// The container lives above the node framework: the framework knows no node
// built on it.
//
// Threads: run on the streaming thread; built on the graph thread; destroyed
// on the host or graph thread, each child under its own hold of the GraphLock.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/AnalysisNode.h"
#include "beat/BeatTrackerNode.h"
#include "graph/InputNode.h"
#include "graph/NodeStatus.h"
#include "graph/ProcessingNode.h"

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

    std::int32_t childrenWired = 0;                 // 1 while Input's output feeds Analysis's input
    std::unique_ptr<InputNode> inputChild;          // the "Input" node, or null
    std::unique_ptr<AnalysisNode> analysisChild;    // the "Analysis" node, or null
    std::unique_ptr<BeatTrackerNode> trackerChild;  // the "BeatTracker" node, or null
};
