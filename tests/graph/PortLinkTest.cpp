/*
 * Checks that a link between an output and an input port stays consistent on both sides: the
 * output's list and count, the input's source, and the change masks of both nodes. Links are made
 * through connect and undone through disconnect, unlink, detach or the destruction of a node, and
 * refused requests must leave the state as it was. The later tests run nodes over such links, to
 * see when a shared block is returned and what passThrough copies. Several tests clear the masks
 * after the setup, so that a set bit can only come from the step under test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "TestNodes.h"

namespace {

// Builds a node with sample ports only; ins and outs are the port counts, and either may be zero.
std::unique_ptr<RecordingNode> sampleNode(const char* name, std::uint16_t ins, std::uint16_t outs) {
    return std::make_unique<RecordingNode>(name, ins, SampleStream, outs, SampleStream);
}

// Forgets the link changes made during setup, so later mask checks see only what comes after this
// call.
void clearMasks(ProcessingNode& node) {
    node.inputLinkChangedBits = 0;
    node.outputLinkChangedBits = 0;
}

TEST(PortLink, LinkTwiceIsRefusedAndListsTheInputOnce) {
    auto source = sampleNode("source", 0, 1);
    auto target = sampleNode("target", 1, 0);
    EXPECT_EQ(source->connect(0, target.get(), 0), StatusOk);
    // The refused second link must not add a second list entry, or linkCount and links.size()
    // would both read 2 below.
    EXPECT_EQ(source->connect(0, target.get(), 0), StatusAlreadyLinked);
    EXPECT_EQ(source->outputs[0]->linkCount, 1);
    EXPECT_EQ(source->outputs[0]->links.size(), 1u);
    EXPECT_EQ(target->inputs[0]->source, source->outputs[0].get());
    EXPECT_EQ(source->outputLinkChangedBits, 1);
    EXPECT_EQ(target->inputLinkChangedBits, 1);
}

// An input has one source at most, so connecting it to a second output first takes it off the
// first one's list. All three nodes involved record the change.
TEST(PortLink, LinkingAgainMovesTheInputAndRecordsItOnBothSides) {
    auto first = sampleNode("first", 0, 1);
    auto second = sampleNode("second", 0, 1);
    auto target = sampleNode("target", 1, 0);
    setSampleShape(first->outputs[0]->format, 2, 8);
    ASSERT_EQ(first->connect(0, target.get(), 0), StatusOk);
    target->updateFormats();
    clearMasks(*first);
    clearMasks(*target);

    ASSERT_EQ(second->connect(0, target.get(), 0), StatusOk);
    EXPECT_TRUE(first->outputs[0]->links.empty());
    EXPECT_EQ(first->outputs[0]->linkCount, 0);
    EXPECT_EQ(target->inputs[0]->source, second->outputs[0].get());
    EXPECT_EQ(second->outputs[0]->links.front(), target->inputs[0].get());
    EXPECT_EQ(first->outputLinkChangedBits, 1);
    EXPECT_EQ(second->outputLinkChangedBits, 1);
    // The input lost one link and gained another, but both changes concern port 0, so the mask
    // holds the single bit 1.
    EXPECT_EQ(target->inputLinkChangedBits, 1);
}

// A frame output cannot feed a sample input. The refusal has to come before either side is
// touched: no list entry, no source and no mask bits.
TEST(PortLink, KindMismatchChangesNothing) {
    auto frames = std::make_unique<RecordingNode>("frames", 0, SampleStream, 1, FrameStream);
    auto samples = sampleNode("samples", 1, 0);
    EXPECT_EQ(frames->connect(0, samples.get(), 0), StatusKindMismatch);
    EXPECT_TRUE(frames->outputs[0]->links.empty());
    EXPECT_EQ(samples->inputs[0]->source, nullptr);
    EXPECT_EQ(frames->outputLinkChangedBits, 0);
    EXPECT_EQ(samples->inputLinkChangedBits, 0);
}

struct BadIndexCase {
    std::uint16_t out;
    std::uint16_t in;
    NodeStatus expected;
};

TEST(PortLink, BadIndicesAreRefusedWithTheOutputTestedFirst) {
    auto source = sampleNode("source", 0, 1);
    auto target = sampleNode("target", 1, 0);
    // With output 1 and input 1 both out of range, the output's status is the one reported. The
    // input's status appears only once the output index is valid.
    for (const BadIndexCase& c : {BadIndexCase{1, 1, StatusNoOutputPort}, BadIndexCase{1, 0, StatusNoOutputPort},
                                  BadIndexCase{0, 1, StatusNoInputPort}}) {
        EXPECT_EQ(source->connect(c.out, target.get(), c.in), c.expected);
        EXPECT_EQ(source->disconnect(c.out, target.get(), c.in), c.expected);
    }
    // A null target is reported in the same way as a missing input port.
    EXPECT_EQ(source->connect(0, nullptr, 0), StatusNoInputPort);
    EXPECT_EQ(source->outputLinkChangedBits, 0);
    EXPECT_EQ(target->inputLinkChangedBits, 0);
}

TEST(PortLink, DisconnectOfUnlinkedPortsLeavesThemUsable) {
    auto source = sampleNode("source", 0, 1);
    auto target = sampleNode("target", 1, 0);
    EXPECT_EQ(source->disconnect(0, target.get(), 0), StatusNotLinked);
    // The refused disconnect must leave the output's guard released at 0.
    EXPECT_EQ(source->outputs[0]->guard, 0);
    // Detaching from an output that is not the input's source is refused as well. The connect,
    // disconnect and connect that follow show that neither refusal left anything behind.
    EXPECT_EQ(target->inputs[0]->detach(source->outputs[0].get()), StatusNotLinked);
    ASSERT_EQ(source->connect(0, target.get(), 0), StatusOk);
    EXPECT_EQ(source->disconnect(0, target.get(), 0), StatusOk);
    EXPECT_EQ(target->inputs[0]->source, nullptr);
    EXPECT_EQ(source->outputs[0]->linkCount, 0);
    EXPECT_EQ(source->connect(0, target.get(), 0), StatusOk);
}

// The link can be undone from the input with detach or from the output with unlink. Both passes
// run the same checks, so the two paths cannot drift apart unnoticed.
TEST(PortLink, EitherSideUnlinkingLeavesTheSameEndState) {
    for (bool fromInput : {false, true}) {
        auto source = sampleNode("source", 0, 1);
        auto target = sampleNode("target", 1, 0);
        setSampleShape(source->outputs[0]->format, 1, 8);
        ASSERT_EQ(source->connect(0, target.get(), 0), StatusOk);
        // Gives the input the producer's format first; otherwise the checks for a reset format
        // below would prove nothing.
        target->updateFormats();
        clearMasks(*source);
        clearMasks(*target);
        InputPort& in = *target->inputs[0];
        if (fromInput) {
            // With a null argument, detach drops whatever source the input has at the moment.
            EXPECT_EQ(in.detach(nullptr), StatusOk);
        } else {
            EXPECT_EQ(source->outputs[0]->unlink(&in), StatusOk);
        }
        EXPECT_EQ(in.source, nullptr);
        EXPECT_EQ(in.format.changed, FormatUnset);
        EXPECT_EQ(in.format.sampleRate, 0.0f);
        EXPECT_TRUE(source->outputs[0]->links.empty());
        EXPECT_EQ(source->outputLinkChangedBits, 1);
        EXPECT_EQ(target->inputLinkChangedBits, 1);
        EXPECT_EQ(in.guard, 0);
        EXPECT_EQ(source->outputs[0]->guard, 0);
    }
}

TEST(PortLink, DestroyingAProducerUnlinksBothReaders) {
    auto source = sampleNode("source", 0, 1);
    auto left = sampleNode("left", 1, 0);
    auto right = sampleNode("right", 1, 0);
    setSampleShape(source->outputs[0]->format, 2, 8);
    ASSERT_EQ(source->connect(0, left.get(), 0), StatusOk);
    ASSERT_EQ(source->connect(0, right.get(), 0), StatusOk);
    // After this run the first block has been consumed, so acquiring and publishing by hand leaves
    // a second block that no reader has taken. The producer is then destroyed with that block
    // still outstanding.
    source->run();  // both readers consume; then give the port a published block
    source->outputs[0]->acquireBlock();
    source->outputs[0]->publishBlock();
    left->updateFormats();
    right->updateFormats();
    ASSERT_EQ(left->inputs[0]->format.channelCount, 2);

    source.reset();
    for (RecordingNode* reader : {left.get(), right.get()}) {
        EXPECT_EQ(reader->inputs[0]->source, nullptr);
        EXPECT_EQ(reader->inputs[0]->format.changed, FormatUnset);
        EXPECT_EQ(reader->inputs[0]->format.channelCount, 0);
        EXPECT_EQ(reader->inputLinkChangedBits, 1);
        // The readers had a block waiting, but an input without a source does not block its node.
        EXPECT_EQ(reader->isBlocked(), 0);
    }
}

TEST(PortLink, DestroyingAReaderTakesItOffTheProducersList) {
    auto source = sampleNode("source", 0, 1);
    auto left = sampleNode("left", 1, 0);
    auto right = sampleNode("right", 1, 0);
    ASSERT_EQ(source->connect(0, left.get(), 0), StatusOk);
    ASSERT_EQ(source->connect(0, right.get(), 0), StatusOk);
    // The reader's destruction must remove its entry from the producer's list; otherwise links
    // would keep a pointer to a destroyed port. The entry of the other reader moves up to index 0.
    left.reset();
    ASSERT_EQ(source->outputs[0]->linkCount, 1);
    EXPECT_EQ(source->outputs[0]->links[0], right->inputs[0].get());
}

TEST(PortLink, DisconnectOutputsFromOneNodeOrFromEverything) {
    auto source = sampleNode("source", 0, 2);
    auto both = sampleNode("both", 2, 0);
    auto other = sampleNode("other", 1, 0);
    auto stranger = sampleNode("stranger", 1, 0);
    ASSERT_EQ(source->connect(0, other.get(), 0), StatusOk);
    // The links are crossed on purpose: output 0 feeds input 1 of both, and output 1 feeds its
    // input 0. Removing that node therefore has to search each output's list instead of matching
    // port indices.
    ASSERT_EQ(source->connect(0, both.get(), 1), StatusOk);
    ASSERT_EQ(source->connect(1, both.get(), 0), StatusOk);
    clearMasks(*source);

    EXPECT_EQ(source->disconnectOutputs(stranger.get()), StatusOk);  // nothing of it is linked
    EXPECT_EQ(source->outputLinkChangedBits, 0);
    EXPECT_EQ(source->outputs[0]->linkCount, 2);

    EXPECT_EQ(source->disconnectOutputs(both.get()), StatusOk);
    // Both outputs lost a link, so the mask is 1 | 2 = 3.
    EXPECT_EQ(source->outputLinkChangedBits, 3);
    ASSERT_EQ(source->outputs[0]->linkCount, 1);
    EXPECT_EQ(source->outputs[0]->links[0], other->inputs[0].get());
    EXPECT_TRUE(source->outputs[1]->links.empty());
    EXPECT_EQ(both->inputs[0]->source, nullptr);
    EXPECT_EQ(both->inputs[1]->source, nullptr);

    // A null node means every reader, so the one remaining link goes too.
    EXPECT_EQ(source->disconnectOutputs(nullptr), StatusOk);
    EXPECT_EQ(other->inputs[0]->source, nullptr);
    EXPECT_EQ(source->outputs[0]->linkCount, 0);
}

// One block serves both readers. It stays held by the output, and keeps the producer blocked,
// until the last of them has consumed it.
TEST(PortLink, OneOutputTwoReadersReturnsTheBlockAfterBoth) {
    auto source = sampleNode("source", 0, 1);
    auto left = sampleNode("left", 1, 0);
    auto right = sampleNode("right", 1, 0);
    source->notifyReaders = 0;
    setSampleShape(source->outputs[0]->format, 1, 32);
    ASSERT_EQ(source->connect(0, left.get(), 0), StatusOk);
    ASSERT_EQ(source->connect(0, right.get(), 0), StatusOk);
    ASSERT_EQ(source->run(), StatusOk);
    BufferBlock* block = held(*source->outputs[0]);
    ASSERT_NE(block, nullptr);

    ASSERT_EQ(left->run(), StatusOk);
    EXPECT_EQ(held(*source->outputs[0]), block);
    // Still in use after the left reader is done, because the right one has yet to read it.
    EXPECT_EQ(block->inUse, 1);
    EXPECT_EQ(source->isBlocked(), 1);
    EXPECT_EQ(source->run(), StatusBlocked);
    EXPECT_EQ(left->run(), StatusBlocked);  // already consumed: waits for the next block

    ASSERT_EQ(right->run(), StatusOk);
    EXPECT_EQ(held(*source->outputs[0]), nullptr);
    EXPECT_EQ(block->inUse, 0);
    EXPECT_EQ(source->isBlocked(), 0);
    EXPECT_EQ(source->processCalls, 1);
}

TEST(PortLink, PassThroughCopiesTheInputShapeOnly) {
    constexpr float Guard = -5.0f;
    auto source = sampleNode("source", 0, 1);
    auto copier = sampleNode("copier", 1, 1);
    source->notifyReaders = 0;
    setSampleShape(source->outputs[0]->format, 2, 4);
    // The input brings 2 * 4 = 8 floats and the output block has room for 2 * 8 = 16, so the copy
    // must stop after the first 8.
    setSampleShape(copier->outputs[0]->format, 2, 8);  // room for more than the input brings
    ASSERT_EQ(source->connect(0, copier.get(), 0), StatusOk);
    source->onProcess = [&] {
        BufferBlock* block = held(*source->outputs[0]);
        for (int i = 0; i < 8; ++i) {
            block->buffers[0][i] = static_cast<float>(i + 1);
        }
        return StatusOk;
    };
    float** copied = nullptr;
    copier->onProcess = [&] {
        BufferBlock* block = held(*copier->outputs[0]);
        // Fills the whole output block just before the copy, so that any float written past the
        // input's 8 shows up as a lost guard value.
        std::fill(block->buffers[0], block->buffers[0] + block->bufferLength, Guard);
        copied = copier->passThrough(0, 0);
        // An index without a port, on the input or the output side, gives null.
        EXPECT_EQ(copier->passThrough(1, 0), nullptr);
        EXPECT_EQ(copier->passThrough(0, 1), nullptr);
        return StatusProducedOnly;
    };
    source->run();
    copier->run();
    ASSERT_NE(copied, nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(copied[0][i], static_cast<float>(i + 1));
    }
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(copied[0][i], Guard);
    }
}

TEST(PortLink, PassThroughRefusesAnOutputBlockTooSmallForTheInput) {
    auto source = sampleNode("source", 0, 1);
    auto copier = sampleNode("copier", 1, 1);
    source->notifyReaders = 0;
    setSampleShape(source->outputs[0]->format, 2, 8);
    // The input needs 2 * 8 = 16 floats, but one channel of 8 leaves room for only 8. passThrough
    // must return null instead of copying part of the data.
    setSampleShape(copier->outputs[0]->format, 1, 8);
    ASSERT_EQ(source->connect(0, copier.get(), 0), StatusOk);
    // Tells a refused copy from a process step that never ran, since copied would be null in both
    // cases.
    bool called = false;
    float** copied = nullptr;
    copier->onProcess = [&] {
        called = true;
        copied = copier->passThrough(0, 0);
        return StatusNoData;
    };
    source->run();
    EXPECT_EQ(copier->run(), StatusNoData);
    EXPECT_TRUE(called);
    EXPECT_EQ(copied, nullptr);
}

// Frame blocks keep each channel in a buffer of its own, so copying only buffers[0] would not be
// enough.
TEST(PortLink, PassThroughCopiesEachFrameChannel) {
    auto source = std::make_unique<RecordingNode>("source", 0, FrameStream, 1, FrameStream);
    auto copier = std::make_unique<RecordingNode>("copier", 1, FrameStream, 1, FrameStream);
    source->notifyReaders = 0;
    setFrameShape(source->outputs[0]->format, 2, 4, 2);
    setFrameShape(copier->outputs[0]->format, 2, 4, 2);
    ASSERT_EQ(source->connect(0, copier.get(), 0), StatusOk);
    source->onProcess = [&] {
        BufferBlock* block = held(*source->outputs[0]);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 4; ++i) {
                block->buffers[c][i] = static_cast<float>(10 * c + i);
            }
        }
        return StatusOk;
    };
    float** copied = nullptr;
    copier->onProcess = [&] {
        copied = copier->passThrough(0, 0);
        return StatusProducedOnly;
    };
    source->run();
    copier->run();
    ASSERT_NE(copied, nullptr);
    // Channel 1, index 3 was written as 10 * 1 + 3 = 13; channel 0, index 2 as 2.
    EXPECT_EQ(copied[1][3], 13.0f);
    EXPECT_EQ(copied[0][2], 2.0f);
}

}  // namespace
