/*
 * Checks how an output port borrows a block from the pool, publishes it and gives it back. A test
 * shapes the port's format, lets acquireBlock take a block that fits, publishes it, and then asks
 * isBusy or checkConsumed, either of which can return the block. Readers take part through the
 * consumed mark on their input port. The inUse count on the block shows whether it is still lent.
 */
#include <gtest/gtest.h>

#include <memory>

#include "TestNodes.h"

namespace {

// Its unlinked input port is what brings the pool into being.
struct Producer {
    explicit Producer(StreamKind kind)
        : node(std::make_unique<RecordingNode>("producer", 1, kind, 1, kind)), port(*node->outputs[0]) {}
    // Declared before port because members are initialised in declaration order, and port is bound
    // by dereferencing node.
    std::unique_ptr<RecordingNode> node;
    OutputPort& port;
};

TEST(BlockTransport, EmptyPortReportsNoBlock) {
    Producer p(SampleStream);
    // Starts non-null so the check below proves that a failed heldBlock overwrites the caller's
    // pointer with null.
    BufferBlock stale(1, 1);
    BufferBlock* block = &stale;
    EXPECT_EQ(p.port.heldBlock(block), StatusNoBlock);
    EXPECT_EQ(block, nullptr);
    p.port.acquireBlock();  // the unset, zero-shaped format gets no block
    EXPECT_EQ(held(p.port), nullptr);
    EXPECT_EQ(p.port.blockIndex, NoIndex);
}

TEST(BlockTransport, PublishedBlockWithoutReadersGoesBackAtTheNextCheck) {
    Producer p(SampleStream);
    setSampleShape(p.port.format, 1, 64);
    p.port.format.changed = 0;
    p.port.acquireBlock();
    BufferBlock* block = held(p.port);
    ASSERT_NE(block, nullptr);
    p.port.publishBlock();
    // The check itself does the release: with no reader to wait for, isBusy hands the block back
    // and clears published, so it must run before the expectations below.
    EXPECT_FALSE(p.port.isBusy());
    EXPECT_EQ(held(p.port), nullptr);
    EXPECT_EQ(p.port.published, 0);
    EXPECT_EQ(block->inUse, 0);
}

struct RefitCase {
    const char* label;
    StreamKind kind;
    std::uint16_t channels;
    std::int32_t length;  // frames per block, or frame size
    std::uint16_t newChannels;
    std::int32_t newLength;
    bool kept;
};

class BlockRefit : public ::testing::TestWithParam<RefitCase> {};

void shape(StreamFormat& format, StreamKind kind, std::uint16_t channels, std::int32_t length) {
    if (kind == SampleStream) {
        setSampleShape(format, channels, length);
    } else {
        setFrameShape(format, channels, static_cast<std::uint32_t>(length), 0);
    }
    // With the change flags down, the size of the held block decides whether the next acquireBlock
    // keeps it.
    format.changed = 0;
}

TEST_P(BlockRefit, KeepsTheHeldBlockOnlyWhileItFits) {
    const RefitCase& c = GetParam();
    Producer p(c.kind);
    shape(p.port.format, c.kind, c.channels, c.length);
    p.port.acquireBlock();
    BufferBlock* first = held(p.port);
    ASSERT_NE(first, nullptr);

    shape(p.port.format, c.kind, c.newChannels, c.newLength);
    p.port.acquireBlock();
    BufferBlock* second = held(p.port);
    ASSERT_NE(second, nullptr);
    // A sample block of 1 x 4096 floats has room for 2 x 1024 = 2048, so it stays; 2 x 4096 = 8192
    // does not fit and forces a swap.
    EXPECT_EQ(second == first, c.kept);
    EXPECT_EQ(first->inUse, c.kept ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlockRefit,
                         ::testing::Values(RefitCase{"samplesFit", SampleStream, 1, 4096, 2, 1024, true},
                                           RefitCase{"samplesTooLong", SampleStream, 1, 4096, 2, 4096, false},
                                           RefitCase{"framesFit", FrameStream, 2, 512, 1, 256, true},
                                           RefitCase{"framesLonger", FrameStream, 2, 512, 2, 1024, false},
                                           RefitCase{"framesMoreChannels", FrameStream, 2, 512, 3, 512, false}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(BlockTransport, FormatChangeDropsAPublishedBlockUnread) {
    Producer p(SampleStream);
    auto reader = std::make_unique<RecordingNode>("reader", 1, SampleStream, 0, SampleStream);
    p.node->notifyReaders = 0;
    setSampleShape(p.port.format, 1, 16);
    ASSERT_EQ(p.node->connect(0, reader.get(), 0), StatusOk);
    ASSERT_EQ(p.node->run(), StatusOk);
    reader->inputs[0]->consumed = 1;  // as if it had finished an earlier block
    p.port.publishBlock();
    // Publishing clears the reader's mark; a leftover 1 would make the new block look already
    // read.
    EXPECT_EQ(reader->inputs[0]->consumed, 0);

    // Going from 1 to 2 channels raises a change flag, which makes checkConsumed drop the block
    // although the reader's mark is still 0.
    p.port.format.setChannelCount(2);
    EXPECT_EQ(p.port.checkConsumed(), 0);
    EXPECT_EQ(held(p.port), nullptr);
    EXPECT_EQ(p.port.published, 0);
    EXPECT_EQ(reader->inputs[0]->consumed, 0);
    EXPECT_EQ(reader->run(), StatusBlocked);
    EXPECT_EQ(reader->processCalls, 0);
}

TEST(BlockTransport, TriggerReadersFollowsLinkOrder) {
    std::vector<std::string> journal;
    Producer p(SampleStream);
    auto first = std::make_unique<RecordingNode>("first", 1, SampleStream, 0, SampleStream, &journal);
    auto second = std::make_unique<RecordingNode>("second", 1, SampleStream, 0, SampleStream, &journal);
    // Linked in the reverse of creation order, so the journal tells link order from creation
    // order.
    ASSERT_EQ(p.node->connect(0, second.get(), 0), StatusOk);
    ASSERT_EQ(p.node->connect(0, first.get(), 0), StatusOk);
    EXPECT_EQ(p.port.triggerReaders(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"second.trigger", "first.trigger"}));
}

}  // namespace
