/*
 * Checks the ring buffer that passes samples from one writer to one or more readers, with one ring
 * for each channel. Copying and moving are separate steps: the write and read calls work at the
 * current positions, and only advanceWrite and advanceRead move them. The tests therefore pair the
 * two, and sometimes copy repeatedly to the same place. They cover wrapping, backward moves, free
 * space, resizing, PCM scaling, strides and refused copies, and end by comparing the copies with a
 * simple model.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "graph/SampleQueue.h"

namespace {

// Lies outside the range of the samples used in these tests, so it can only be left over from the
// fill.
constexpr float Guard = -777.0f;

// A destination with guard values on both sides, to catch overruns.
struct GuardedBuffer {
    // Adds Pad floats before and after the n usable ones; data() and operator[] both skip the
    // front padding.
    explicit GuardedBuffer(std::size_t n) : storage(n + 2 * Pad, Guard) {}
    float* data() { return storage.data() + Pad; }
    float operator[](std::size_t i) const { return storage[Pad + i]; }
    bool guardsIntact() const {
        for (std::size_t i = 0; i < Pad; ++i) {
            // Walks both ends at once: index i from the front and its mirror from the back.
            if (storage[i] != Guard || storage[storage.size() - 1 - i] != Guard) {
                return false;
            }
        }
        return true;
    }
    static constexpr std::size_t Pad = 4;
    std::vector<float> storage;
};

TEST(SampleQueue, FreshQueueHasNoRingsAndIgnoresMoves) {
    SampleQueue queue(1);
    EXPECT_EQ(queue.capacity, 0u);
    EXPECT_EQ(queue.available(), 0);
    EXPECT_EQ(queue.freeSpace(), 0);
    // Without rings there is nothing to move through, so both counts stay 0, and the later resize
    // starts with an empty queue that has all 64 places free.
    queue.advanceRead(5);
    queue.advanceWrite(-3);
    EXPECT_EQ(queue.writer.position, 0);
    EXPECT_EQ(queue.writer.count, 0);
    EXPECT_EQ(queue.readers[0].count, 0);
    queue.resize(1, 64);
    EXPECT_EQ(queue.available(), 0);
    EXPECT_EQ(queue.freeSpace(), 64);
}

TEST(SampleQueue, WriteWrapsOnceAroundTheEnd) {
    SampleQueue queue(1);
    queue.resize(1, 8);
    queue.advanceWrite(6);
    // Moves the reader up to the writer, so the queue is empty at position 6 and the read below
    // starts where the write did.
    queue.advanceRead(6);
    const std::array<float, 4> in{1.0f, 2.0f, 3.0f, 4.0f};
    queue.writeSamples(in.data(), 4, 1, nullptr);
    queue.advanceWrite(4);
    // Four samples from position 6 in a ring of 8 land at 6, 7, 0 and 1, which leaves the writer
    // at (6 + 4) % 8 = 2.
    EXPECT_EQ(queue.writer.position, 2);
    EXPECT_EQ(queue.rings[0][6], 1.0f);
    EXPECT_EQ(queue.rings[0][7], 2.0f);
    EXPECT_EQ(queue.rings[0][0], 3.0f);
    EXPECT_EQ(queue.rings[0][1], 4.0f);

    GuardedBuffer out(4);
    queue.readSamples(out.data(), 4, 1, nullptr);
    EXPECT_TRUE(out.guardsIntact());
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(out[k], in[k]);
    }
}

TEST(SampleQueue, BackwardReaderMoveRereadsTheZeroedTail) {
    SampleQueue queue(1);
    queue.resize(1, 1024);
    const std::vector<float> ones(1024, 1.0f);
    // Fills the whole ring with ones, so the zeros read back at the end can only come from
    // clear().
    queue.writeSamples(ones.data(), 1024, 1, nullptr);
    queue.advanceWrite(512);
    queue.clear();
    queue.advanceWrite(256);
    const int before = queue.available();
    queue.advanceRead(-256);
    // Moving back 256 from position 0 wraps to 1024 - 256 = 768, while the count does not wrap and
    // goes down to -256. With the writer at 256, available() is 256 - (-256) = 512.
    EXPECT_EQ(queue.readers[0].position, 768);
    EXPECT_EQ(queue.readers[0].count, -256);
    EXPECT_EQ(queue.available(), before + 256);
    EXPECT_EQ(queue.freeSpace(), 1024 - 512);
    GuardedBuffer out(256);
    queue.readSamples(out.data(), 256, 1, nullptr);
    EXPECT_TRUE(out.guardsIntact());
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(out[k], 0.0f) << k;
    }
}

TEST(SampleQueue, FreeSpaceFollowsTheSlowestReader) {
    SampleQueue queue(3);
    queue.resize(1, 100);
    queue.advanceWrite(60);
    queue.advanceRead(50);
    // Sets the other readers' counts directly. available() gives 60 - 50 = 10 for the first
    // reader, but free space depends on the one furthest behind, at 20: 100 - 40 = 60.
    queue.readers[1].count = 40;
    queue.readers[2].count = 20;
    EXPECT_EQ(queue.available(), 10);
    EXPECT_EQ(queue.freeSpace(), 100 - (60 - 20));
    // Far ahead: a comparison cut to 32 bits would take it for the slowest.
    queue.readers[2].count = (std::int64_t{1} << 32) + 10;
    // The reader at 40 is now the slowest, so 60 - 40 = 20 places are taken and 80 are free.
    EXPECT_EQ(queue.freeSpace(), 100 - (60 - 40));
}

TEST(SampleQueue, ResizeKeepsOrReallocatesByShape) {
    SampleQueue queue(1);
    queue.resize(2, 200);
    queue.selectChannel(1);
    const std::array<float, 1> value{5.0f};
    queue.writeSamples(value.data(), 1, 1, nullptr);
    queue.advanceWrite(30);

    queue.resize(1, 100);  // fits what is allocated: only the rings in use change
    EXPECT_EQ(queue.capacity, 200u);
    EXPECT_EQ(queue.queueChannels, 1);
    EXPECT_EQ(queue.allocatedChannels, 2);
    EXPECT_EQ(queue.writer.count, 30);
    // Going back to two channels brings ring 1 into use again with its old sample, which shows
    // that the smaller shape released nothing.
    queue.resize(2, 200);
    EXPECT_EQ(queue.rings[1][0], 5.0f);

    queue.resize(2, 201);  // must allocate: cleared
    EXPECT_EQ(queue.capacity, 201u);
    EXPECT_EQ(queue.writer.count, 0);
    EXPECT_EQ(queue.writer.position, 0);
    EXPECT_EQ(queue.rings[1][0], 0.0f);
    // One more channel than allocated also forces a new allocation, and the capacity then follows
    // the request down to 10.
    queue.resize(3, 10);
    EXPECT_EQ(queue.allocatedChannels, 3);
    EXPECT_EQ(queue.capacity, 10u);
}

TEST(SampleQueue, Pcm16ScalesBy2PowMinus15) {
    SampleQueue queue(1);
    queue.resize(1, 8);
    const std::array<std::int16_t, 4> pcm{-32768, 16384, 32767, 1};
    queue.writePcm16(pcm.data(), 4, 1, nullptr);
    EXPECT_EQ(queue.rings[0][0], -1.0f);
    EXPECT_EQ(queue.rings[0][1], 0.5f);
    EXPECT_EQ(queue.rings[0][2], 32767.0f / 32768.0f);
    // One step of PCM is 2^-15 = 3.0517578125e-05. The expected values are exact in float, so
    // plain equality works.
    EXPECT_EQ(queue.rings[0][3], 3.0517578125e-05f);
    const std::array<float, 2> window{0.5f, 2.0f};
    // The writer has not moved, so this overwrites the same places: -1.0 * 0.5 = -0.5 and 0.5 *
    // 2.0 = 1.0.
    queue.writePcm16(pcm.data(), 2, 1, window.data());
    EXPECT_EQ(queue.rings[0][0], -0.5f);
    EXPECT_EQ(queue.rings[0][1], 1.0f);
}

TEST(SampleQueue, StridesSplitAndInterleaveChannelsWithWindows) {
    SampleQueue queue(1);
    queue.resize(2, 4);
    const std::array<float, 6> interleaved{1, 10, 2, 20, 3, 30};
    for (std::uint16_t c = 0; c < 2; ++c) {
        queue.selectChannel(c);
        // Starting at offset c with stride 2 picks out one channel: 1, 2, 3 for ring 0 and 10, 20,
        // 30 for ring 1.
        queue.writeSamples(interleaved.data() + c, 3, 2, nullptr);
    }
    queue.selectChannel(0);
    queue.accumulateSamples(interleaved.data() + 1, 3, 2, nullptr);  // mono sum in ring 0
    queue.advanceWrite(3);

    const std::array<float, 3> window{1.0f, 0.5f, 0.25f};
    GuardedBuffer out(6);
    for (std::uint16_t c = 0; c < 2; ++c) {
        queue.selectChannel(c);
        queue.readSamples(out.data() + c, 3, 2, window.data());
    }
    EXPECT_TRUE(out.guardsIntact());
    // Ring 0 holds the sums 11, 22, 33 and ring 1 holds 10, 20, 30. The window 1, 0.5, 0.25 turns
    // them into 11, 11, 8.25 and 10, 10, 7.5, interleaved again by the stride.
    const std::array<float, 6> expected{11, 10, 11, 10, 8.25f, 7.5f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(out[k], expected[k]) << k;
    }
}

TEST(SampleQueue, CopiesBeyondTheRingOrChannelsDoNothing) {
    SampleQueue queue(1);
    queue.resize(1, 4);
    queue.advanceWrite(3);
    const std::vector<float> in(5, 9.0f);
    queue.writeSamples(in.data(), 5, 1, nullptr);  // would wrap twice
    queue.selectChannel(1);                        // no such ring
    queue.writeSamples(in.data(), 2, 1, nullptr);
    for (float sample : queue.rings[0]) {
        EXPECT_EQ(sample, 0.0f);
    }
    GuardedBuffer out(2);
    // Channel 1 is still selected, so the read finds no ring and must leave the destination as it
    // was.
    queue.readSamples(out.data(), 2, 1, nullptr);
    EXPECT_EQ(out[0], Guard);
    EXPECT_TRUE(out.guardsIntact());
}

}  // namespace

namespace {

// Every copy against a model that does one sample at a time, from every ring
// position (so every wrap point), for strides 1, 2 and 3, with and without a
// window: the values must agree exactly and nothing past the copy may change.
TEST(SampleQueue, EveryCopyMatchesTheOneSampleModelAtEveryWrapPoint) {
    constexpr std::uint32_t Capacity = 37;
    // A copy of 29 in a ring of 37 reaches the end exactly at start 8 and wraps from start 9 on,
    // so the loop covers both kinds.
    constexpr std::int32_t N = 29;
    // Room for the largest stride plus the offset of 1 used by accumulateSamples: the last index
    // read is 1 + 28 * 3 = 85, out of 90.
    std::vector<float> window(N), source(3 * N + 3);
    std::vector<std::int16_t> pcm(3 * N + 3);
    for (std::int32_t k = 0; k < N; ++k) window[k] = 0.1f + 0.37f * static_cast<float>(k % 5);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = 0.013f * static_cast<float>(i * i % 61) - 0.3f;
        pcm[i] = static_cast<std::int16_t>(static_cast<int>(i * 7919 % 65536) - 32768);
    }
    for (const std::uint16_t stride : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}}) {
        for (const float* w : {static_cast<const float*>(nullptr), static_cast<const float*>(window.data())}) {
            for (std::int32_t start = 0; start < static_cast<std::int32_t>(Capacity); ++start) {
                SampleQueue queue(1);
                queue.resize(1, Capacity);
                std::vector<float> model(Capacity);
                // Starts the ring and the model with the same distinct values, so a write outside
                // the copied range makes them differ.
                for (std::uint32_t i = 0; i < Capacity; ++i)
                    model[i] = queue.rings[0][i] = 0.5f * static_cast<float>(i);
                // Writer and reader both go to start and stay there, so all four copies below work
                // on the same 29 places.
                queue.advanceWrite(start);
                queue.advanceRead(start);
                const auto at = [&](std::int32_t k) { return static_cast<std::size_t>((start + k) % Capacity); };
                const auto weight = [&](float v, std::int32_t k) { return w != nullptr ? v * w[k] : v; };
                const std::string where =
                    "stride " + std::to_string(stride) + (w ? " windowed" : "") + ", start " + std::to_string(start);

                queue.writeSamples(source.data(), N, stride, w);
                for (std::int32_t k = 0; k < N; ++k) model[at(k)] = weight(source[k * stride], k);
                // Compares the whole ring, including the 8 places the copy must leave alone.
                EXPECT_EQ(queue.rings[0], model) << "writeSamples, " << where;

                // Adds to what writeSamples just stored, and the model carries the same history.
                // The source offset of 1 makes the added values differ from the written ones.
                queue.accumulateSamples(source.data() + 1, N, stride, w);
                for (std::int32_t k = 0; k < N; ++k) model[at(k)] += weight(source[1 + k * stride], k);
                EXPECT_EQ(queue.rings[0], model) << "accumulateSamples, " << where;

                GuardedBuffer out(N * stride);
                queue.readSamples(out.data(), N, stride, w);
                EXPECT_TRUE(out.guardsIntact()) << where;
                for (std::int32_t k = 0; k < N; ++k)
                    ASSERT_EQ(out[static_cast<std::size_t>(k) * stride], weight(model[at(k)], k))
                        << "readSamples, " << where << ", k " << k;

                queue.writePcm16(pcm.data(), N, stride, w);
                for (std::int32_t k = 0; k < N; ++k)
                    model[at(k)] = weight(static_cast<float>(pcm[k * stride]), k) * 3.0517578125e-05f;
                EXPECT_EQ(queue.rings[0], model) << "writePcm16, " << where;
            }
        }
    }
}

}  // namespace
