// The shared window and sine tables: their values, and how the pool shares them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/AnalysisTables.h"
#include "graph/BufferPool.h"
#include "graph/GraphLock.h"
#include "graph/NodeStatus.h"

namespace {

// Each test gets a pool of its own: the hold keeps the graph resources alive
// for the test and the last release takes the pool with it.
class AnalysisTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(theBufferPool(), nullptr) << "a pool is left over from elsewhere";
        pool = provideBufferPool();
        ASSERT_NE(pool, nullptr);
    }
    GraphLockHolder hold;
    BufferPool* pool = nullptr;
};

TEST_F(AnalysisTables, RaisedCosineValues) {
    const float* w = windowTableData(acquireWindowTable(512, RaisedCosineWindow));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[255], 1.0f);
    EXPECT_NEAR(w[0], 1.494e-4, 0.002e-4);
    EXPECT_NEAR(w[511], 3.736e-5, 0.002e-5);
    // A Hann period of 514 samples peaking at 255: symmetric about it.
    for (int d = 1; d <= 255; ++d) EXPECT_FLOAT_EQ(w[255 - d], w[255 + d]) << "d = " << d;
    EXPECT_NEAR(w[127], 0.5 * (1.0 + std::cos(6.28318530717959 * (128.0 - 256.0) / 514.0)), 1e-7);
}

TEST_F(AnalysisTables, GaussianValues) {
    const float* w = windowTableData(acquireWindowTable(512, GaussianWindow));
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w[0], 9.28e-7, 0.01e-7);
    EXPECT_EQ(w[256], 1.0f);
    EXPECT_NEAR(w[128], std::exp(-13.890000343322754 * 0.25), 1e-7);
}

TEST_F(AnalysisTables, WindowTablesAreSharedByLengthAndType) {
    const std::uint16_t first = acquireWindowTable(512, RaisedCosineWindow);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(acquireWindowTable(512, RaisedCosineWindow), first);
    EXPECT_EQ(pool->windowTableCount(), 1);
    EXPECT_EQ(acquireWindowTable(512, GaussianWindow), first + 1);
    EXPECT_EQ(acquireWindowTable(256, RaisedCosineWindow), first + 2);
    EXPECT_EQ(acquireWindowTable(512, GaussianWindow), first + 1);
    EXPECT_EQ(pool->windowTableCount(), 3);
    EXPECT_EQ(pool->windowTableAt(first + 1)->type, GaussianWindow);
    EXPECT_EQ(pool->windowTableAt(first + 2)->length, 256u);
}

TEST_F(AnalysisTables, WindowRequestsWithoutATable) {
    EXPECT_EQ(windowTableData(NoIndex), nullptr);
    EXPECT_EQ(windowTableData(0), nullptr);
    const std::uint16_t index = acquireWindowTable(128, RaisedCosineWindow);
    EXPECT_NE(windowTableData(index), nullptr);
    EXPECT_EQ(windowTableData(index + 1), nullptr);
    EXPECT_EQ(windowTableData(-1), nullptr);
    EXPECT_EQ(windowTableData(NoIndex), nullptr);
    // Nothing to build for an empty window or a type that names no curve.
    EXPECT_EQ(acquireWindowTable(0, RaisedCosineWindow), NoIndex);
    EXPECT_EQ(acquireWindowTable(128, 1), NoIndex);
    EXPECT_EQ(pool->windowTableCount(), 1);
}

TEST_F(AnalysisTables, SineTablesPerSizeWithCosineView) {
    struct Case {
        std::uint32_t size;
        std::uint32_t values;
    };
    for (const Case c : {Case{512, 386}, Case{256, 194}, Case{4096, 3074}, Case{4, 5}}) {
        const float* cosView = nullptr;
        const float* sinView = nullptr;
        const std::uint16_t index = acquireSineTable(c.size, cosView, sinView);
        ASSERT_NE(index, NoIndex);
        const SineTable* table = pool->sineTableAt(index);
        EXPECT_EQ(table->size, c.size);
        EXPECT_EQ(table->valueCount, c.values);
        EXPECT_EQ(sinView, table->values);
        EXPECT_EQ(cosView, table->values + c.size / 4);
        // Every value, read through either view: the transform reads the cosine
        // view below 3N/8, which lies inside the table.
        ASSERT_GE(c.values, c.size / 4 + 3 * c.size / 8);
        for (std::uint32_t i = 0; i < c.values; ++i) {
            const double angle = 6.283185307179586 * i / c.size;
            EXPECT_NEAR(sinView[i], std::sin(angle), 1e-7) << c.size << " sin " << i;
            if (i + c.size / 4 < c.values) {
                EXPECT_NEAR(cosView[i], std::cos(angle), 1e-7) << c.size << " cos " << i;
            }
        }
    }
    EXPECT_EQ(pool->sineTableCount(), 4);

    const float* cosView = nullptr;
    const float* sinView = nullptr;
    EXPECT_EQ(acquireSineTable(256, cosView, sinView), 1);
    EXPECT_EQ(pool->sineTableCount(), 4);
    EXPECT_EQ(acquireSineTable(0, cosView, sinView), NoIndex);
    EXPECT_EQ(cosView, nullptr);
    EXPECT_EQ(sinView, nullptr);
}

// A host makes one chain per track, so each track gets a new pool: its tables
// must hold the values the tables are described to have, and exactly those of
// the first pool, whatever order they are asked for in.
TEST(AnalysisTablesAcrossPools, LaterPoolsHoldTheSameValues) {
    ASSERT_EQ(theBufferPool(), nullptr) << "a pool is left over from elsewhere";
    struct Table {
        std::uint32_t length;
        std::int32_t type;  // 0: the sine table of transform size `length`
    };
    const std::vector<Table> tables = {
        {300, RaisedCosineWindow}, {300, GaussianWindow}, {302, RaisedCosineWindow}, {1200, 0}, {600, 0}};
    const double twoPi = 6.28318530717959;
    const auto described = [&](const Table& t, std::uint32_t j) {
        const double n = t.length;
        if (t.type == RaisedCosineWindow) return 0.5 * (1.0 + std::cos(twoPi * (j + 1.0 - n / 2) / (n + 2)));
        if (t.type == GaussianWindow) return std::exp(-13.89 * std::pow((j - n / 2) * 2 / n, 2));
        return std::sin(twoPi * j / n);
    };
    const auto valuesOf = [](const Table& t) {
        if (t.type == 0) {
            const float* cosView = nullptr;
            const float* sinView = nullptr;
            const std::uint16_t index = acquireSineTable(t.length, cosView, sinView);
            const SineTable* table = theBufferPool()->sineTableAt(index);
            return std::vector<float>(table->values, table->values + table->valueCount);
        }
        const float* w = windowTableData(acquireWindowTable(t.length, t.type));
        return std::vector<float>(w, w + t.length);
    };
    std::vector<std::vector<float>> first(tables.size());
    for (int round = 0; round < 3; ++round) {
        GraphLockHolder hold;
        ASSERT_NE(provideBufferPool(), nullptr);
        // Forwards, then backwards, then forwards again.
        for (std::size_t k = 0; k < tables.size(); ++k) {
            const std::size_t i = round == 1 ? tables.size() - 1 - k : k;
            const Table& t = tables[i];
            const std::vector<float> values = valuesOf(t);
            ASSERT_FALSE(values.empty());
            for (std::uint32_t j = 0; j < values.size(); ++j)
                ASSERT_NEAR(values[j], described(t, j), 2e-6)
                    << "round " << round << ", length " << t.length << ", type " << t.type << ", value " << j;
            if (round == 0) {
                first[i] = values;
                continue;
            }
            ASSERT_EQ(values.size(), first[i].size());
            EXPECT_EQ(std::memcmp(values.data(), first[i].data(), values.size() * sizeof(float)), 0)
                << "round " << round << ", length " << t.length << ", type " << t.type;
        }
    }
    EXPECT_EQ(theBufferPool(), nullptr);
}

}  // namespace
