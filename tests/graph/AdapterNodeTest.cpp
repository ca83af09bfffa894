#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestNodes.h"
#include "graph/AdapterNode.h"

namespace {

// Stands in for the container: consumes every block it is given and keeps a
// copy of the samples.
struct BlockSink : RecordingNode {
    BlockSink() : RecordingNode("sink", 1, SampleStream, 0, SampleStream) {
        onProcess = [this] {
            BufferBlock* block = nullptr;
            if (inputs[0]->sourceBlock(block) != StatusOk) {
                return StatusNoData;
            }
            const std::size_t n = static_cast<std::size_t>(inputs[0]->format.channelCount) *
                                  static_cast<std::size_t>(inputs[0]->format.blockLength);
            received.insert(received.end(), block->buffers[0], block->buffers[0] + n);
            ++blocks;
            return StatusOk;
        };
    }
    std::vector<float> received;
    int blocks = 0;
};

// A stereo ramp: sample i of the stream has the value i modulo 30000.
std::vector<std::int16_t> ramp(std::int64_t& next, std::int32_t frames, std::uint16_t channels = 2) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
    for (auto& sample : samples) {
        sample = static_cast<std::int16_t>(next++ % 30000);
    }
    return samples;
}

struct AdapterChain {
    AdapterChain() {
        EXPECT_EQ(adapter.attach(&sink, 0), StatusOk);
        adapter.setChannelCount(2);
        adapter.setSampleRate(44100.0f);
    }
    void push(std::int32_t frames) {
        auto samples = ramp(next, frames);
        adapter.pushPcm16(samples.data(), frames);
    }
    AdapterNode adapter{"Adapter1"};
    BlockSink sink;
    std::int64_t next = 0;
};

TEST(AdapterNode, FirstSmallPushSizesTheRingAndRunsTheChainOnce) {
    AdapterChain chain;
    chain.push(441);
    EXPECT_GE(chain.adapter.queue.capacity, 882u);  // room for the push, whatever the sizing
    EXPECT_EQ(chain.adapter.queue.queueChannels, 1);
    EXPECT_EQ(chain.adapter.queue.available(), 882);
    EXPECT_EQ(chain.sink.runCalls, 1);
    EXPECT_EQ(chain.sink.blocks, 0);
    EXPECT_EQ(chain.adapter.outputs[0]->published, 0);
}

TEST(AdapterNode, ThirdPushPublishesTheFirstBlock) {
    AdapterChain chain;
    chain.push(441);
    chain.push(441);
    EXPECT_EQ(chain.sink.blocks, 0);
    chain.push(441);
    EXPECT_EQ(chain.sink.runCalls, 3);
    ASSERT_EQ(chain.sink.blocks, 1);
    EXPECT_EQ(chain.adapter.queue.available(), 299 * 2);
    ASSERT_EQ(chain.sink.received.size(), 2048u);
    for (std::size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(chain.sink.received[i], static_cast<float>(i) / 32768.0f) << i;
    }
    EXPECT_EQ(chain.sink.inputs[0]->format.blockLength, 1024);
    EXPECT_EQ(chain.sink.inputs[0]->format.sampleRate, 44100.0f);
    // The sink consumed it, so the adapter's block is back in the pool.
    EXPECT_EQ(held(*chain.adapter.outputs[0]), nullptr);
}

// Streams as hosts deliver them: media samples of a fixed size (10 ms to a second,
// mono to 5.1), and sizes that change. After every push the ring holds no more than
// its capacity, the chain has been stepped, every sample pushed is delivered or
// still queued, in order, and a steady stream stops growing the ring once it has
// settled in. A push that waited for room no step can make would never return.
struct StreamCase {
    const char* name;
    std::uint16_t channels;
    std::vector<std::int32_t> pushes;  // repeated until kPushes pushes were made
};

TEST(AdapterNode, TheRingNeverOverflowsNorStallsForTheHostsFormats) {
    constexpr int kPushes = 40;
    const std::vector<StreamCase> cases = {
        {"8 kHz mono, 10 ms", 1, {80}},
        {"22.05 kHz mono, one block", 1, {1024}},
        {"44.1 kHz stereo, 10 ms", 2, {441}},
        {"44.1 kHz stereo, 100 ms", 2, {4410}},
        {"48 kHz stereo, 1 s", 2, {48000}},
        {"48 kHz 5.1, 10 ms", 6, {480}},
        {"stereo, growing and shrinking", 2, {3, 1500, 8000, 8192, 1, 441}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterNode adapter{"Adapter1"};
        BlockSink sink;
        ASSERT_EQ(adapter.attach(&sink, 0), StatusOk);
        adapter.setChannelCount(c.channels);
        adapter.setSampleRate(44100.0f);
        std::int64_t next = 0, pushed = 0;
        std::uint32_t settledCapacity = 0;
        for (int push = 0; push < kPushes; ++push) {
            const std::int32_t frames = c.pushes[static_cast<std::size_t>(push) % c.pushes.size()];
            auto samples = ramp(next, frames, c.channels);
            const int runsBefore = sink.runCalls;
            adapter.pushPcm16(samples.data(), frames);
            pushed += static_cast<std::int64_t>(frames) * c.channels;
            ASSERT_LE(static_cast<std::uint32_t>(adapter.queue.available()), adapter.queue.capacity) << push;
            ASSERT_GT(sink.runCalls, runsBefore) << push;
            ASSERT_EQ(static_cast<std::int64_t>(sink.received.size()) + adapter.queue.available(), pushed) << push;
            if (push == 2 * static_cast<int>(c.pushes.size())) settledCapacity = adapter.queue.capacity;
        }
        EXPECT_EQ(adapter.queue.capacity, settledCapacity) << "the ring kept growing";
        EXPECT_GT(sink.blocks, 0);
        for (std::size_t i = 0; i < sink.received.size(); ++i) {
            ASSERT_EQ(sink.received[i], static_cast<float>(i % 30000) / 32768.0f) << i;
        }
    }
}

// A small push sizes the ring for itself; a later push that fits the ring but not
// beside the less-than-a-block already queued can never be made room for by a
// chain step. It must grow the ring, keep what was queued, and return.
TEST(AdapterNode, APushThatCannotBeMadeRoomForGrowsTheRingAndLosesNothing) {
    AdapterNode adapter{"Adapter1"};
    BlockSink sink;
    ASSERT_EQ(adapter.attach(&sink, 0), StatusOk);
    adapter.setChannelCount(1);
    adapter.setSampleRate(8000.0f);
    std::int64_t next = 0;
    auto first = ramp(next, 1000, 1);
    adapter.pushPcm16(first.data(), 1000);
    auto second = ramp(next, 8192, 1);
    adapter.pushPcm16(second.data(), 8192);
    EXPECT_GE(adapter.queue.capacity, 9192u);
    EXPECT_EQ(static_cast<std::int64_t>(sink.received.size()) + adapter.queue.available(), 9192);
    for (std::size_t i = 0; i < sink.received.size(); ++i) {
        ASSERT_EQ(sink.received[i], static_cast<float>(i % 30000) / 32768.0f) << i;
    }
}

// Push sizes a host may vary, 16-bit: after some steps the remainder left queued
// is less than a block, and the push still does not fit beside it. Each push
// must return, and every sample pushed is either delivered or still queued, in
// order.
struct VaryingPushCase {
    const char* name;
    std::uint16_t channels;
    std::vector<std::int32_t> pushes;
};

TEST(AdapterNode, VaryingPushSizesNeverWaitForRoomThatCannotCome) {
    const std::vector<VaryingPushCase> cases = {
        {"mono 4, 2048, 8192", 1, {4, 2048, 8192}},
        {"mono 1000, 8192", 1, {1000, 8192}},
        {"stereo 1000, 7500", 2, {1000, 7500}},
        {"stereo 3, 1500, 8000, 8192", 2, {3, 1500, 8000, 8192}},
        {"mono 5, 1030, 8190, 1, 8192", 1, {5, 1030, 8190, 1, 8192}},
    };
    for (const VaryingPushCase& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterNode adapter{"Adapter1"};
        BlockSink sink;
        ASSERT_EQ(adapter.attach(&sink, 0), StatusOk);
        adapter.setChannelCount(c.channels);
        adapter.setSampleRate(44100.0f);
        std::int64_t next = 0;
        std::int64_t pushed = 0;
        for (std::int32_t frames : c.pushes) {
            auto samples = ramp(next, frames, c.channels);
            adapter.pushPcm16(samples.data(), frames);
            pushed += static_cast<std::int64_t>(frames) * c.channels;
        }
        EXPECT_EQ(static_cast<std::int64_t>(sink.received.size()) + adapter.queue.available(), pushed);
        for (std::size_t i = 0; i < sink.received.size(); ++i) {
            ASSERT_EQ(sink.received[i], static_cast<float>(i % 30000) / 32768.0f) << i;
        }
    }
}

// The ring grows with the channel count; a stream that would need more than the
// queue may hold is not queued at all, rather than allocating gigabytes.
TEST(AdapterNode, AStreamTooWideForTheQueueIsDropped) {
    AdapterNode adapter{"Adapter1"};
    BlockSink sink;
    ASSERT_EQ(adapter.attach(&sink, 0), StatusOk);
    adapter.setChannelCount(65535);
    adapter.setSampleRate(44100.0f);
    std::vector<std::int16_t> frame(65535, 1000);
    EXPECT_EQ(adapter.pushPcm16(frame.data(), 1), 0);
    EXPECT_EQ(adapter.queue.capacity, 0u);
    EXPECT_EQ(sink.blocks, 0);
}

TEST(AdapterNode, WithoutDownstreamPushesAreDroppedAndThereIsRoom) {
    AdapterNode adapter("Adapter1");
    adapter.setChannelCount(2);
    EXPECT_TRUE(adapter.hasRoom(1 << 20));
    std::int64_t next = 0;
    auto samples = ramp(next, 441);
    EXPECT_EQ(adapter.pushPcm16(samples.data(), 441), 0);
    EXPECT_EQ(adapter.queue.capacity, 0u);
}

struct RoomCase {
    std::int32_t queued;
    std::int32_t frames;
    bool room;
};

TEST(AdapterNode, HasRoomNeedsStrictlyMoreFreeSpaceThanThePush) {
    for (const RoomCase& c : {RoomCase{14336, 1024, false}, RoomCase{14336, 1023, true}, RoomCase{0, 8191, true},
                              RoomCase{16384, 1, false}}) {
        AdapterChain chain;
        EXPECT_TRUE(chain.adapter.hasRoom(c.frames));  // no ring yet
        chain.adapter.queue.resize(1, 16384);
        chain.adapter.queue.advanceWrite(c.queued);
        EXPECT_EQ(chain.adapter.hasRoom(c.frames), c.room) << c.queued << " " << c.frames;
    }
}

TEST(AdapterNode, FillFromQueueMovesOnlyWholeBlocks) {
    AdapterChain chain;
    chain.adapter.updateFormats();
    OutputPort& port = *chain.adapter.outputs[0];
    SampleQueue& queue = chain.adapter.queue;
    queue.resize(1, 4096);
    port.acquireBlock();
    ASSERT_NE(held(port), nullptr);

    queue.advanceWrite(2047);
    EXPECT_EQ(chain.adapter.fillFromQueue(&port, &queue), 0);
    EXPECT_EQ(port.published, 0);
    EXPECT_EQ(queue.available(), 2047);

    queue.advanceWrite(1);
    EXPECT_EQ(chain.adapter.fillFromQueue(&port, &queue), 2048);
    EXPECT_EQ(port.published, 1);
    EXPECT_EQ(queue.available(), 0);
    // Published and unread: the port is busy, so nothing more moves.
    queue.advanceWrite(2048);
    EXPECT_EQ(chain.adapter.fillFromQueue(&port, &queue), 0);
}

TEST(AdapterNode, ZeroChannelsWriteNothingAndPublishNothing) {
    AdapterChain chain;
    chain.adapter.setChannelCount(0);
    std::int64_t next = 0;
    auto samples = ramp(next, 441);
    chain.adapter.pushPcm16(samples.data(), 441);
    EXPECT_EQ(chain.sink.runCalls, 1);
    EXPECT_EQ(chain.sink.blocks, 0);
    EXPECT_EQ(chain.adapter.queue.available(), 0);
    EXPECT_EQ(chain.adapter.outputs[0]->published, 0);
}

TEST(AdapterNode, ZeroChannelsWithAHeldBlockStillPublishNothing) {
    AdapterChain chain;
    chain.push(441);  // leaves a stereo block held, unpublished
    ASSERT_NE(held(*chain.adapter.outputs[0]), nullptr);
    chain.adapter.setChannelCount(0);
    std::int64_t next = 0;
    auto samples = ramp(next, 441);
    chain.adapter.pushPcm16(samples.data(), 441);
    EXPECT_EQ(chain.sink.blocks, 0);
    EXPECT_EQ(chain.adapter.outputs[0]->published, 0);
}

TEST(AdapterNode, SettersRaiseFlagsOnlyTheFirstTime) {
    AdapterNode adapter("Adapter1");
    StreamFormat& format = adapter.outputs[0]->format;
    adapter.setChannelCount(2);
    EXPECT_EQ(format.changed, ChannelsChanged | BlockLengthChanged);
    EXPECT_EQ(format.blockLength, 1024);
    adapter.updateFormats();
    adapter.setChannelCount(2);
    adapter.setSampleRate(0.0f);
    EXPECT_EQ(format.changed, 0);
    adapter.setSampleRate(48000.0f);
    EXPECT_EQ(format.changed, RateChanged);
    EXPECT_EQ(adapter.sampleRate, 48000.0f);
    EXPECT_EQ(adapter.notifyReaders, 0);
    EXPECT_EQ(adapter.process(), 4);
}

TEST(AdapterNode, AttachPassesOnTheLinkResult) {
    AdapterNode adapter("Adapter1");
    BlockSink sink;
    RecordingNode frames("frames", 1, FrameStream, 0, FrameStream);
    EXPECT_EQ(adapter.attach(nullptr, 0), StatusOk);
    EXPECT_EQ(adapter.attach(&sink, 1), StatusNoInputPort);
    EXPECT_EQ(adapter.attach(&sink, 65536), StatusNoInputPort);  // must not wrap round to port 0
    EXPECT_EQ(adapter.attach(&sink, -1), StatusNoInputPort);
    EXPECT_EQ(sink.inputs[0]->source, nullptr);
    EXPECT_EQ(adapter.attach(&frames, 0), StatusKindMismatch);
    EXPECT_EQ(adapter.attach(&sink, 0), StatusOk);
    EXPECT_EQ(adapter.downstream, &sink);
    EXPECT_EQ(sink.inputs[0]->source, adapter.outputs[0].get());
}

}  // namespace
