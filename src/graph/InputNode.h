// InputNode: the entry of the "BPMPlugin" container ("Input").
//
// Copies every block that arrives on its input port, unchanged, into a block
// of its own output port, so the adapter's block is released at once and the
// analysis reads the copy. Its output format always equals its input format.
//
// Threads: runs inside the container's run on the streaming thread.
#pragma once

#include "graph/NodeStatus.h"
#include "graph/ProcessingNode.h"

class InputNode : public ProcessingNode {
public:
    // One SampleStream input, one SampleStream output. [graph thread]
    explicit InputNode(const char* name);
    ~InputNode() override;

    // passThrough(0, 0): StatusOk when a block was copied, else StatusNoData.
    NodeStatus process() override;
    // Output 0's format copies input 0's.
    void inputFormatChanged() override;
};
