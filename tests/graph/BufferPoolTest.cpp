/*
 * Checks how the pool lends blocks and keeps its tables. acquire turns a stream format into a
 * shape, looks through the free blocks in three passes (exact, same count but longer, more buffers
 * and longer) and adds a new block when no pass accepts one. release leaves the block in the list,
 * so its index and contents are still there for a later borrower. Window and sine tables live in
 * two further lists with their own indices, owned by the pool and destroyed with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/BufferPool.h"
#include "graph/StreamFormat.h"

namespace {

StreamFormat sampleFormat(std::uint16_t channels, std::int32_t frames) {
    StreamFormat format(SampleStream);
    format.setChannelCount(channels);
    format.setBlockLength(frames);
    return format;
}

// Gives one buffer per channel, so count and length can be varied separately, which a sample
// format with its single buffer does not allow.
StreamFormat frameFormat(std::uint16_t channels, std::uint32_t size) {
    StreamFormat format(FrameStream);
    format.setChannelCount(channels);
    format.setFrameSize(size, 0);
    return format;
}

// Shapes are buffers x floats per buffer.
struct ReuseCase {
    const char* label;
    std::uint16_t freeCount;
    std::uint32_t freeLength;
    std::uint16_t wantCount;
    std::uint32_t wantLength;
    bool reused;
};

class BufferPoolReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(BufferPoolReuse, LendsAFreeBlockOnlyWhenAPassAcceptsIt) {
    const ReuseCase& c = GetParam();
    BufferPool pool;
    const PooledBlock first = pool.acquire(frameFormat(c.freeCount, c.freeLength));
    ASSERT_NE(first.block, nullptr);
    pool.release(first.block);

    const PooledBlock lent = pool.acquire(frameFormat(c.wantCount, c.wantLength));
    ASSERT_NE(lent.block, nullptr);
    EXPECT_EQ(lent.block == first.block, c.reused);
    EXPECT_EQ(lent.index, c.reused ? 0 : 1);
    EXPECT_EQ(pool.blockCount(), c.reused ? 1 : 2);
    // A new block must match the request exactly; a reused one may be larger, such as 4 x 1024
    // lent for 2 x 512.
    if (!c.reused) {
        EXPECT_EQ(lent.block->bufferCount, c.wantCount);
        EXPECT_EQ(lent.block->bufferLength, c.wantLength);
    }
}

// With extra buffers the length must be strictly greater, so 4 x 512 is refused for 2 x 512. Total
// room does not count either: 1 x 4096 holds more floats than 2 x 512 but lacks a buffer.
INSTANTIATE_TEST_SUITE_P(Shapes, BufferPoolReuse,
                         ::testing::Values(ReuseCase{"exact", 2, 512, 2, 512, true},
                                           ReuseCase{"longerSameCount", 1, 4096, 1, 2048, true},
                                           ReuseCase{"longerAndMore", 4, 1024, 2, 512, true},
                                           ReuseCase{"moreButSameLength", 4, 512, 2, 512, false},
                                           ReuseCase{"tooShort", 2, 256, 2, 512, false},
                                           ReuseCase{"tooFew", 1, 4096, 2, 512, false}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(BufferPool, PassesPreferExactThenLongerThenLargerInListOrder) {
    BufferPool pool;
    // The three stay lent until the last exists, otherwise the 2 x 512 request would reuse a
    // larger block. Their list order is the reverse of the preference, so position alone cannot
    // explain the results.
    const PooledBlock larger = pool.acquire(frameFormat(4, 1024));  // index 0
    const PooledBlock longer = pool.acquire(frameFormat(2, 1024));  // index 1
    const PooledBlock exact = pool.acquire(frameFormat(2, 512));    // index 2
    pool.release(larger.block);
    pool.release(longer.block);
    pool.release(exact.block);

    const StreamFormat want = frameFormat(2, 512);
    // Nothing is released in between, so each request falls through to the next pass, and the
    // fourth has to add index 3.
    EXPECT_EQ(pool.acquire(want).index, 2);
    EXPECT_EQ(pool.acquire(want).index, 1);
    EXPECT_EQ(pool.acquire(want).index, 0);
    EXPECT_EQ(pool.acquire(want).index, 3);
}

TEST(BufferPool, SampleStreamNeedsOneInterleavedBuffer) {
    BufferPool pool;
    const PooledBlock lent = pool.acquire(sampleFormat(2, 1024));
    ASSERT_NE(lent.block, nullptr);
    EXPECT_EQ(lent.block->bufferCount, 1);
    EXPECT_EQ(lent.block->bufferLength, 2048u);
}

TEST(BufferPool, ZeroShapesAreRefused) {
    BufferPool pool;
    // A negative length is refused like zero; converted to an unsigned buffer length, -5 would
    // become a huge size.
    for (const StreamFormat& format :
         {sampleFormat(0, 1024), sampleFormat(2, 0), sampleFormat(2, -5), frameFormat(0, 512), frameFormat(2, 0)}) {
        const PooledBlock lent = pool.acquire(format);
        EXPECT_EQ(lent.block, nullptr);
        EXPECT_EQ(lent.index, NoIndex);
    }
    EXPECT_EQ(pool.blockCount(), 0);
}

TEST(BufferPool, ReleaseKeepsContentsAndIndex) {
    BufferPool pool;
    const StreamFormat format = sampleFormat(1, 8);
    const PooledBlock first = pool.acquire(format);
    const PooledBlock second = pool.acquire(format);
    EXPECT_NE(first.block, second.block);
    // The last of the 8 floats serves as a marker: a re-lent block still has its old samples, so a
    // borrower must not expect zeros.
    first.block->buffers[0][7] = 42.0f;
    pool.release(first.block);
    EXPECT_EQ(first.block->inUse, 0);
    pool.release(nullptr);

    const PooledBlock again = pool.acquire(format);
    EXPECT_EQ(again.block, first.block);
    EXPECT_EQ(again.index, first.index);
    EXPECT_EQ(again.block->inUse, 1);
    EXPECT_EQ(again.block->buffers[0][7], 42.0f);
    EXPECT_EQ(pool.blockAt(second.index), second.block);
    EXPECT_EQ(pool.blockAt(2), nullptr);
}

TEST(BufferPool, TableListsKeepIndicesAndOwnTheirEntries) {
    BufferPool pool;
    EXPECT_EQ(pool.windowTableAt(0), nullptr);
    EXPECT_EQ(pool.windowTableAt(NoIndex), nullptr);
    auto window = std::make_unique<WindowTable>(512, 2);
    // Kept because the move below empties window; it shows that the pool stores this very object.
    WindowTable* const windowEntry = window.get();
    EXPECT_EQ(pool.appendWindowTable(std::move(window)), 0);
    EXPECT_EQ(pool.appendWindowTable(std::make_unique<WindowTable>(512, 3)), 1);
    EXPECT_EQ(pool.appendWindowTable(nullptr), NoIndex);
    EXPECT_EQ(pool.windowTableCount(), 2);
    EXPECT_EQ(pool.windowTableAt(0), windowEntry);
    EXPECT_EQ(windowEntry->length, 512u);
    EXPECT_EQ(windowEntry->values[511], 0.0f);

    EXPECT_EQ(pool.appendSineTable(std::make_unique<SineTable>(512, 386)), 0);
    EXPECT_EQ(pool.appendSineTable(std::make_unique<SineTable>(256, 194)), 1);
    EXPECT_EQ(pool.sineTableCount(), 2);
    EXPECT_EQ(pool.sineTableAt(1)->size, 256u);
    EXPECT_EQ(pool.sineTableAt(1)->valueCount, 194u);
    EXPECT_EQ(pool.sineTableAt(2), nullptr);
}

// Filled by the two destructors below; it lives outside the pool so it can be read after the pool
// is gone.
std::vector<std::string> destroyed;

struct NotedWindow : WindowTable {
    explicit NotedWindow(const char* name) : WindowTable(4, 2), tag(name) {}
    ~NotedWindow() override { destroyed.push_back(tag); }
    std::string tag;
};

struct NotedSine : SineTable {
    explicit NotedSine(const char* name) : SineTable(4, 5), tag(name) {}
    ~NotedSine() override { destroyed.push_back(tag); }
    std::string tag;
};

TEST(BufferPool, DestroysWindowTablesBeforeSineTables) {
    destroyed.clear();
    {
        BufferPool pool;
        // Appended first yet destroyed last: the order between the two lists does not follow the
        // appends, while the window tables go in append order.
        pool.appendSineTable(std::make_unique<NotedSine>("sine0"));
        pool.appendWindowTable(std::make_unique<NotedWindow>("window0"));
        pool.appendWindowTable(std::make_unique<NotedWindow>("window1"));
        pool.acquire(sampleFormat(1, 16));
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"window0", "window1", "sine0"}));
}

}  // namespace
