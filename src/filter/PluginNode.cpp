#include "filter/PluginNode.h"

#include "graph/GraphLock.h"

namespace {

// Destroys one child under its own hold of the graph lock and forgets it.
template <typename Node>
void destroyChild(std::unique_ptr<Node>& child) {
    if (!child) return;
    GraphLockHolder hold;
    child.reset();
}

}  // namespace

PluginNode::PluginNode(const char* nodeName)
    : ProcessingNode(nodeName, 0, SampleStream, 0, SampleStream) {}

PluginNode::~PluginNode() {
    // Children are destroyed in chain order, each under its own hold of the graph lock.
    destroyChild(inputChild);
    destroyChild(analysisChild);
    destroyChild(trackerChild);
}

NodeStatus PluginNode::process() { return inputChild ? inputChild->run() : StatusNoData; }

InputPort* PluginNode::inputPort(std::uint16_t index) {
    return inputChild ? inputChild->inputPort(index) : nullptr;
}

OutputPort* PluginNode::outputPort(std::uint16_t index) {
    return inputChild ? inputChild->outputPort(index) : nullptr;
}
