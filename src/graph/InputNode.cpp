/*
 * Makes one passThrough call per process step and maps its null result to StatusNoData, so run can
 * tell an idle step from a copy.
 */
#include "graph/InputNode.h"

InputNode::InputNode(const char* nodeName)
    : ProcessingNode(nodeName, 1, SampleStream, 1, SampleStream) {}

InputNode::~InputNode() = default;

NodeStatus InputNode::process() { return passThrough(0, 0) != nullptr ? StatusOk : StatusNoData; }

void InputNode::inputFormatChanged() { outputs[0]->format.copyFrom(&inputs[0]->format); }
