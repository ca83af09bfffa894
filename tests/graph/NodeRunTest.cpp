/*
 * Checks how one node step moves through a small graph: running a node settles its input and
 * output blocks by the process result, then triggers the readers of its outputs. Recording nodes
 * count calls and return whatever result a test sets, so block ownership can be checked after each
 * run. Further tests cover blocked nodes, trigger cycles, the updateFormats hooks with their
 * change masks, and the limits on names and port indices. In the chain tests the producer has to
 * run first, because a linked input without a published block keeps its reader blocked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestNodes.h"

namespace {

// producer -> middle -> reader, each with SampleStream ports. The producer does
// not trigger on its own, so a test can step the middle node by hand.
struct Chain {
    Chain() {
        producer->notifyReaders = 0;
        setSampleShape(producer->outputs[0]->format, 1, 16);
        setSampleShape(middle->outputs[0]->format, 1, 16);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
        // so cannot be used in a constructor.
        EXPECT_EQ(producer->connect(0, middle.get(), 0), StatusOk);
        EXPECT_EQ(middle->connect(0, reader.get(), 0), StatusOk);
    }
    // The nodes are built by these initializers before the constructor body links them, and are
    // destroyed in reverse order: reader, middle, producer.
    std::unique_ptr<RecordingNode> producer =
        std::make_unique<RecordingNode>("producer", 0, SampleStream, 1, SampleStream);
    std::unique_ptr<RecordingNode> middle = std::make_unique<RecordingNode>("middle", 1, SampleStream, 1, SampleStream);
    std::unique_ptr<RecordingNode> reader = std::make_unique<RecordingNode>("reader", 1, SampleStream, 0, SampleStream);
};

// One row of the table below: the result the middle node's process step returns, and the state its
// two ports and the reader must then be in.
struct CascadeCase {
    NodeStatus processResult;
    NodeStatus runResult;
    bool inputConsumed;    // the producer's block went back once the middle was done
    bool outputPublished;  // the reader got a block to process
    bool outputHeld;       // the middle's block is still held afterwards
};

class RunCascade : public ::testing::TestWithParam<CascadeCase> {};

// The producer's run leaves one published block waiting at the middle. A single run of the middle
// then has to settle that block and its own output block by the result, and the reader is
// triggered whatever the result was.
TEST_P(RunCascade, SettlesPortsByTheProcessResultAndAlwaysTriggersReaders) {
    const CascadeCase& c = GetParam();
    Chain chain;
    ASSERT_EQ(chain.producer->run(), StatusOk);
    ASSERT_EQ(chain.producer->outputs[0]->published, 1);
    chain.middle->result = c.processResult;

    EXPECT_EQ(chain.middle->run(), c.runResult);
    EXPECT_EQ(chain.middle->processCalls, 1);
    EXPECT_EQ(held(*chain.producer->outputs[0]) == nullptr, c.inputConsumed);
    // The producer has one output block, so it stays blocked exactly as long as the middle has not
    // consumed it.
    EXPECT_EQ(chain.producer->isBlocked(), c.inputConsumed ? 0 : 1);
    EXPECT_EQ(chain.reader->triggerCalls, 1);
    EXPECT_EQ(chain.reader->processCalls, c.outputPublished ? 1 : 0);
    EXPECT_EQ(held(*chain.middle->outputs[0]) != nullptr, c.outputHeld);
    // Zero in each row: either the reader has already consumed the block within this run, or the
    // block was not published at all.
    EXPECT_EQ(chain.middle->outputs[0]->published, 0);
}

// The result 4 is the odd row: run() reports StatusOk, yet the input is kept and the output block
// stays held without being published. The generated names must be unique and made of letters,
// digits or underscores, so a repeated or negative result would need another naming scheme.
INSTANTIATE_TEST_SUITE_P(ProcessResults, RunCascade,
                         ::testing::Values(CascadeCase{StatusOk, StatusOk, true, true, false},
                                           CascadeCase{StatusConsumedOnly, StatusOk, true, false, false},
                                           CascadeCase{StatusProducedOnly, StatusOk, false, true, false},
                                           CascadeCase{StatusNoData, StatusNoData, false, false, false},
                                           CascadeCase{4, StatusOk, false, false, true}),
                         [](const auto& testCase) { return "status" + std::to_string(testCase.param.processResult); });

TEST(NodeRun, ProducedOnlyKeepsTheInputForTheNextStep) {
    Chain chain;
    // Turns triggering back on, so that each producer run below drives the whole chain.
    chain.producer->notifyReaders = 1;
    chain.middle->result = StatusProducedOnly;
    chain.producer->run();  // middle produces, keeps its input
    EXPECT_EQ(chain.reader->processCalls, 1);
    // The producer is blocked, but its blocked run still lets the middle go on.
    chain.middle->result = StatusOk;
    // The producer's second run does no processing of its own, but its trigger lets the middle run
    // again on the kept block. This time the middle returns StatusOk, so the block is consumed and
    // the producer is free again at the end.
    EXPECT_EQ(chain.producer->run(), StatusBlocked);
    EXPECT_EQ(chain.producer->processCalls, 1);
    EXPECT_EQ(chain.middle->processCalls, 2);
    EXPECT_EQ(chain.reader->processCalls, 2);
    EXPECT_EQ(chain.producer->isBlocked(), 0);
}

TEST(NodeRun, BlockedNodeDoesNoWorkButStillTriggersItsReaders) {
    Chain chain;  // the producer has published nothing: middle's input waits
    EXPECT_EQ(chain.middle->run(), StatusBlocked);
    EXPECT_EQ(chain.middle->processCalls, 0);
    EXPECT_EQ(chain.middle->inputHookCalls, 0);           // no updateFormats, despite the new link
    EXPECT_EQ(held(*chain.middle->outputs[0]), nullptr);  // no acquireBlock
    EXPECT_EQ(chain.reader->triggerCalls, 1);
    EXPECT_EQ(chain.reader->processCalls, 0);
}

// A node without ports and one whose inputs have no source have nothing to wait for, so run() goes
// straight to the process step and hands back its result.
TEST(NodeRun, PortlessNodeAndUnlinkedInputsNeverBlock) {
    RecordingNode portless("portless", 0, SampleStream, 0, SampleStream);
    EXPECT_EQ(portless.isBlocked(), 0);
    EXPECT_EQ(portless.run(), StatusOk);
    portless.result = StatusNoData;
    EXPECT_EQ(portless.run(), StatusNoData);
    EXPECT_EQ(portless.processCalls, 2);

    RecordingNode unlinked("unlinked", 2, FrameStream, 0, FrameStream);
    EXPECT_EQ(unlinked.isBlocked(), 0);
    EXPECT_EQ(unlinked.run(), StatusOk);
}

TEST(NodeRun, TriggerCycleDoesNotRunANodeAgain) {
    // a -> b -> a through real links: both wait for data the other never sends.
    RecordingNode a("a", 1, SampleStream, 1, SampleStream);
    RecordingNode b("b", 1, SampleStream, 1, SampleStream);
    ASSERT_EQ(a.connect(0, &b, 0), StatusOk);
    ASSERT_EQ(b.connect(0, &a, 0), StatusOk);
    EXPECT_EQ(a.run(), StatusBlocked);
    EXPECT_EQ(b.triggerCalls, 1);
    // The trigger comes back to a through b's blocked run. It is counted as a trigger, but
    // runCalls stays at 1, which is what ends the recursion.
    EXPECT_EQ(a.triggerCalls, 1);  // answered at once: a was notifying
    EXPECT_EQ(a.runCalls, 1);
    EXPECT_EQ(a.notifying, 0);

    // A reader that triggers its producer from inside its own step.
    RecordingNode source("source", 0, SampleStream, 1, SampleStream);
    RecordingNode echo("echo", 1, SampleStream, 0, SampleStream);
    setSampleShape(source.outputs[0]->format, 1, 4);
    ASSERT_EQ(source.connect(0, &echo, 0), StatusOk);
    // Starts at a value other than StatusOk, so the check below also proves that echo's step ran
    // and that the nested trigger returned StatusOk.
    NodeStatus echoed = -1;
    echo.onProcess = [&] {
        echoed = source.trigger();
        return StatusOk;
    };
    EXPECT_EQ(source.run(), StatusOk);
    EXPECT_EQ(echoed, StatusOk);
    EXPECT_EQ(source.processCalls, 1);
    EXPECT_EQ(echo.processCalls, 1);
}

TEST(NodeRun, NewLinkCallsInputHookEvenForAnEqualFormat) {
    // A valid all-zero source format equals the fresh input's values, so only
    // the link change can make the hook run.
    RecordingNode source("source", 0, SampleStream, 1, SampleStream);
    RecordingNode node("node", 1, SampleStream, 0, SampleStream);
    RecordingNode container("container", 0, SampleStream, 0, SampleStream);
    node.parent = &container;
    // Setting a rate of zero is enough to leave the format with no changed bits, as the next
    // assertion confirms, while its values stay zero.
    source.outputs[0]->format.setSampleRate(0.0f);
    ASSERT_EQ(source.outputs[0]->format.changed, 0);
    ASSERT_EQ(source.connect(0, &node, 0), StatusOk);

    node.updateFormats();
    // No format bit is set, so the hook call comes from the link bit alone. The parent container's
    // hook runs too, and the link bit is cleared, so the second update calls nothing.
    EXPECT_EQ(node.inputFormatChangedBits, 0);
    EXPECT_EQ(node.inputHookCalls, 1);
    EXPECT_EQ(container.inputHookCalls, 1);
    EXPECT_EQ(node.inputLinkChangedBits, 0);
    node.updateFormats();
    EXPECT_EQ(node.inputHookCalls, 1);
}

TEST(NodeRun, UpdateFormatsShowsChangesToTheHooksThenClearsThem) {
    std::vector<std::string> journal;
    RecordingNode source("source", 0, SampleStream, 1, SampleStream);
    RecordingNode node("node", 1, SampleStream, 1, SampleStream, &journal);
    ASSERT_EQ(source.connect(0, &node, 0), StatusOk);
    node.updateFormats();  // settles the link change
    journal.clear();

    setSampleShape(source.outputs[0]->format, 2, 1024);
    node.outputs[0]->format.setChannelCount(2);
    node.updateFormats();
    // The journal records the order of the calls: the input hook comes before the output hook.
    EXPECT_EQ(journal, (std::vector<std::string>{"node.inputFormatChanged", "node.outputFormatChanged"}));
    // The node's masks still name port 0 (bit value 1) after the update, while the changed flags
    // in the ports' own formats are already cleared.
    EXPECT_EQ(node.inputFormatChangedBits, 1);
    EXPECT_EQ(node.outputFormatChangedBits, 1);
    EXPECT_EQ(node.inputs[0]->format.changed, 0);
    EXPECT_EQ(node.outputs[0]->format.changed, 0);
    EXPECT_EQ(node.inputs[0]->format.channelCount, 2);

    journal.clear();
    node.updateFormats();
    EXPECT_TRUE(journal.empty());
}

// The 200-character name keeps its first 127 characters, and a null name becomes an empty string.
TEST(NodeRun, NameIsCutTo127Characters) {
    const std::string longName(200, 'n');
    RecordingNode node(longName.c_str(), 0, SampleStream, 0, SampleStream);
    EXPECT_EQ(std::string(node.name), longName.substr(0, 127));
    RecordingNode unnamed(nullptr, 0, SampleStream, 0, SampleStream);
    EXPECT_EQ(std::string(unnamed.name), "");
}

TEST(NodeRun, PortLookupsStopAtTheCounts) {
    RecordingNode node("node", 2, SampleStream, 1, FrameStream);
    EXPECT_EQ(node.inputPort(1), node.inputs[1].get());
    EXPECT_EQ(node.inputPort(2), nullptr);
    EXPECT_EQ(node.outputPort(0)->kind, FrameStream);
    EXPECT_EQ(node.outputPort(1), nullptr);
    // Each port carries its own mask bit: index 1 gives 1 << 1 = 2.
    EXPECT_EQ(node.inputs[1]->bit, 2);
}

}  // namespace
