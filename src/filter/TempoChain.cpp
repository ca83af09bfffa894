/*
 * Assembles the tempo node chain and takes it apart again. BuildTempoChain fills a local
 * TempoChain node by node, so an exception midway unwinds through the destructor and its reset.
 * Move assignment runs the same reset before taking over the other chain's nodes.
 */
#include "filter/TempoChain.h"

#include <utility>

#include "analysis/AnalysisNode.h"
#include "beat/BeatTrackerNode.h"
#include "graph/GraphLock.h"
#include "graph/InputNode.h"

namespace {

// The settings the tempo measurement runs the analysis with.
constexpr float kTimeScale = 1.0f;
constexpr std::int32_t kFrameSizeMode = 1;
constexpr std::int32_t kHopMode = 3;

template <typename Node>
void destroyUnderLock(std::unique_ptr<Node>& node) {
    if (!node) return;
    GraphLockHolder hold;
    node.reset();
}

}  // namespace

TempoChain& TempoChain::operator=(TempoChain&& other) noexcept {
    if (this != &other) {
        // Moving onto a pointer that still owns a node would destroy that node without the
        // GraphLock, so both are emptied first.
        reset();
        plugin = std::move(other.plugin);
        adapter = std::move(other.adapter);
    }
    return *this;
}

void TempoChain::reset() {
    // The order is spelled out because members left to themselves are destroyed in reverse, the
    // adapter first.
    destroyUnderLock(plugin);
    destroyUnderLock(adapter);
}

TempoChain BuildTempoChain(TempoChainParts parts) {
    TempoChain chain;
    chain.plugin = std::make_unique<PluginNode>("BPMPlugin");
    PluginNode& container = *chain.plugin;
    container.inputChild = std::make_unique<InputNode>("Input");
    container.analysisChild =
        parts.analysis ? std::move(parts.analysis) : std::make_unique<AnalysisNode>("Analysis");
    if (parts.withTracker)
        container.trackerChild = std::make_unique<BeatTrackerNode>("BeatTracker");
    InputNode* input = container.inputChild.get();
    AnalysisNode* analysis = container.analysisChild.get();
    BeatTrackerNode* tracker = container.trackerChild.get();

    input->parent = &container;
    input->connect(0, analysis, 0);
    if (tracker != nullptr) analysis->connect(0, tracker, 0);
    container.childrenWired = 1;

    analysis->setTimeScale(kTimeScale);
    analysis->setFrameSizeMode(kFrameSizeMode);
    analysis->setHopMode(kHopMode);
    analysis->setMixToMono(parts.mixToMono);

    chain.adapter = std::make_unique<AdapterNode>("Adapter1");
    // The container answers for input 0 with its Input child's port, so that child must exist by
    // now.
    chain.adapter->attach(chain.plugin.get(), 0);
    if (tracker != nullptr) {
        tracker->resetHistory();
        tracker->resetTempo();
    }
    return chain;
}
