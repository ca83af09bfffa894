#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/graph/TestNodes.h"
#include "graph/AdapterNode.h"
#include "graph/InputNode.h"
#include "filter/PluginNode.h"

namespace {

// Adapter1 -> BPMPlugin{Input} -> reader, where the reader stands in for the
// analysis: it keeps what it is given and consumes it.
struct Container {
    Container() {
        plugin->inputChild = std::make_unique<InputNode>("Input");
        plugin->inputChild->parent = plugin.get();
        EXPECT_EQ(plugin->inputChild->connect(0, reader.get(), 0), StatusOk);
        plugin->childrenWired = 1;
        EXPECT_EQ(adapter->attach(plugin.get(), 0), StatusOk);
        adapter->setChannelCount(2);
        adapter->setSampleRate(44100.0f);
        reader->onProcess = [this] {
            BufferBlock* block = nullptr;
            if (reader->inputs[0]->sourceBlock(block) != StatusOk) {
                return StatusNoData;
            }
            received.assign(block->buffers[0], block->buffers[0] + 2048);
            return StatusOk;
        };
    }
    ~Container() {
        plugin.reset();  // as the teardown does: container first, then the adapter
        adapter.reset();
    }
    void push(std::int32_t frames) {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
        for (auto& sample : samples) {
            sample = static_cast<std::int16_t>(next++);
        }
        adapter->pushPcm16(samples.data(), frames);
    }
    std::unique_ptr<RecordingNode> reader =
        std::make_unique<RecordingNode>("Analysis", 1, SampleStream, 0, SampleStream);
    std::unique_ptr<PluginNode> plugin = std::make_unique<PluginNode>("BPMPlugin");
    std::unique_ptr<AdapterNode> adapter = std::make_unique<AdapterNode>("Adapter1");
    std::vector<float> received;
    std::int16_t next = 0;
};

TEST(PluginNode, LendsOutItsInputChildsPorts) {
    Container c;
    EXPECT_EQ(c.plugin->inputCount, 0);
    EXPECT_EQ(c.plugin->inputPort(0), c.plugin->inputChild->inputs[0].get());
    EXPECT_EQ(c.plugin->outputPort(0), c.plugin->inputChild->outputs[0].get());
    EXPECT_EQ(c.plugin->inputPort(1), nullptr);
    AdapterNode other("Adapter2");
    EXPECT_EQ(other.attach(c.plugin.get(), 1), StatusNoInputPort);
    EXPECT_EQ(c.plugin->inputChild->inputs[0]->source, c.adapter->outputs[0].get());
}

TEST(PluginNode, ABlockTravelsUnchangedThroughTheInputChild) {
    Container c;
    c.push(1024);
    ASSERT_EQ(c.reader->processCalls, 1);
    ASSERT_EQ(c.received.size(), 2048u);
    for (std::size_t i = 0; i < 2048; ++i) {
        // Dividing by a power of two is exact here, so plain equality holds: sample 2047 must
        // arrive as 2047 / 32768, about 0.06247.
        ASSERT_EQ(c.received[i], static_cast<float>(i) / 32768.0f) << i;
    }
    const StreamFormat& out = c.plugin->inputChild->outputs[0]->format;
    EXPECT_EQ(out.channelCount, 2);
    EXPECT_EQ(out.blockLength, 1024);
    EXPECT_EQ(out.sampleRate, 44100.0f);
    // Both copies have gone back to the pool.
    EXPECT_EQ(held(*c.adapter->outputs[0]), nullptr);
    EXPECT_EQ(held(*c.plugin->inputChild->outputs[0]), nullptr);
}

TEST(PluginNode, RunWithNothingNewStillTriggersTheChildren) {
    Container c;
    c.push(100);
    // Read after the push, which may itself have triggered the reader; 100 frames are too few for
    // a block.
    const int triggers = c.reader->triggerCalls;
    EXPECT_EQ(c.plugin->run(), StatusOk);
    EXPECT_EQ(c.reader->triggerCalls, triggers + 1);
    EXPECT_EQ(c.reader->processCalls, 0);
}

TEST(PluginNode, AfterTheAnalysisLinkIsCutBlocksStillPassAndReturn) {
    Container c;
    InputNode& input = *c.plugin->inputChild;
    ASSERT_EQ(input.disconnect(0, c.reader.get(), 0), StatusOk);
    c.push(1024);
    EXPECT_EQ(input.outputs[0]->published, 1);  // copied, but no one reads it
    EXPECT_EQ(held(*c.adapter->outputs[0]), nullptr);
    c.push(1024);
    // The next run gave the unread copy back before making a new one.
    EXPECT_EQ(input.outputs[0]->published, 1);
    EXPECT_EQ(input.outputs[0]->blockIndex, 1);
    EXPECT_EQ(theBufferPool()->blockCount(), 2);
    EXPECT_EQ(c.reader->processCalls, 0);
}

TEST(PluginNode, DestroyingTheContainerUnlinksTheAdapter) {
    Container c;
    // The fixture's destructor later resets the same pointer again, which does nothing on null.
    c.plugin.reset();
    EXPECT_TRUE(c.adapter->outputs[0]->links.empty());
    EXPECT_EQ(c.reader->inputs[0]->source, nullptr);
}

TEST(PluginNode, EmptyContainerHasNoPortsAndNoData) {
    PluginNode plugin("BPMPlugin");
    EXPECT_EQ(plugin.inputPort(0), nullptr);
    EXPECT_EQ(plugin.outputPort(0), nullptr);
    EXPECT_EQ(plugin.run(), StatusNoData);
}

}  // namespace
