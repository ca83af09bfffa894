// TempoChain: the tempo filter's node chain, and the one place that assembles it.
//
//   "Adapter1" (AdapterNode) -> "BPMPlugin" (PluginNode) {
//       "Input" (InputNode) -> "Analysis" (AnalysisNode) -> "BeatTracker" (BeatTrackerNode) }
//
// The container owns its children; the chain owns the container and the adapter.
// Destroying a chain destroys the container first (which unlinks "Input" from the
// adapter) and then the adapter, each under its own hold of the GraphLock.
//
// Threads: build and destroy on the graph or host thread; the nodes then run on the
// streaming thread under the GraphLock (see ProcessingNode.h).
#pragma once

#include <cstdint>
#include <memory>

#include "filter/PluginNode.h"
#include "graph/AdapterNode.h"

class AnalysisNode;

// What a chain is built from. The defaults are the tempo filter's chain; tests and
// benchmarks may hand in an analysis node of their own (a subclass that watches it),
// leave the tracker out, or feed the analysis unmixed channels.
struct TempoChainParts {
    std::unique_ptr<AnalysisNode> analysis;  // null: a plain "Analysis" node
    bool withTracker = true;                 // false: "Analysis" output 0 stays unlinked
    std::int32_t mixToMono = 1;              // the Analysis node's setMixToMono
};

struct TempoChain {
    TempoChain() = default;
    TempoChain(TempoChain&&) noexcept = default;
    TempoChain& operator=(TempoChain&& other) noexcept;
    ~TempoChain() { reset(); }

    // Destroys the container, then the adapter (those present), each under its own
    // GraphLock hold; afterwards both are null.
    void reset();

    std::unique_ptr<PluginNode> plugin;    // "BPMPlugin", owns Input, Analysis, BeatTracker
    std::unique_ptr<AdapterNode> adapter;  // "Adapter1", its output 0 linked to plugin's input 0
};

// Builds a chain: the container and its children, Input's parent set to the container,
// Input -> Analysis -> BeatTracker linked and childrenWired set, "Analysis" configured
// (time scale 1.0, frame-size mode 1, hop mode 3, mix to mono as asked), the adapter
// attached to the container, and the tracker reset to 120 BPM, unsettled, with an empty
// history. Throws std::bad_alloc when memory runs out; nothing is left behind then.
// [graph thread]
TempoChain BuildTempoChain(TempoChainParts parts = {});
