#include "graph/PluginNode.h"

#include "graph/GraphLock.h"
#include "graph/InputNode.h"
// The analysis node's class, needed to destroy the "Analysis" child:
#include "analysis/AnalysisNode.h"
// The beat tracker's class, needed to destroy the "BeatTracker" child:
#include "beat/BeatTrackerNode.h"

namespace {

// Destroys one child under its own hold of the graph lock and forgets it.
// The child goes through its ProcessingNode base (the destructor is virtual),
// so this file needs only the child classes' declarations, not their code.
template <typename Node>
void destroyChild(Node*& child) {
    if (child == nullptr) {
        return;
    }
    GraphLockHolder hold;
    ProcessingNode* node = child;
    child = nullptr;
    delete node;
}

} // namespace

PluginNode::PluginNode(const char* name)
    : ProcessingNode(name, 0, SampleStream, 0, SampleStream),
      childrenWired(0),
      inputChild(nullptr),
      analysisChild(nullptr),
      trackerChild(nullptr) {}

PluginNode::~PluginNode() {
    // Children are destroyed in chain order, each under its own hold of the graph lock.
    destroyChild(inputChild);
    destroyChild(analysisChild);
    destroyChild(trackerChild);
}

NodeStatus PluginNode::process() { return inputChild != nullptr ? inputChild->run() : StatusNoData; }

InputPort* PluginNode::inputPort(std::uint16_t index) {
    return inputChild != nullptr ? inputChild->inputPort(index) : nullptr;
}

OutputPort* PluginNode::outputPort(std::uint16_t index) {
    return inputChild != nullptr ? inputChild->outputPort(index) : nullptr;
}
