#include "host/cli/output/Summary.h"

#include <gtest/gtest.h>

namespace kadrel {
namespace {

ListedItem item(std::optional<double> stored, std::optional<double> shown, FileState file = FileState::Present,
                double handSet = kHandSetNone, std::optional<bool> settled = std::nullopt) {
    ListedItem i;
    i.stored.tempo = stored;
    i.stored.handSet = handSet;
    i.stored.settled = settled;
    i.shownTempo = shown;
    i.file = file;
    return i;
}

// The counts per state and the bins, as the report page and show tell them.
TEST(SummaryCounter, CountsEachStateAndBinsTheShownTempos) {
    SummaryCounter counter(std::nullopt);
    counter.add(item(120.0, 120.0));
    counter.add(item(120.9, 120.9));  // the same whole BPM
    counter.add(item(-1.0, -1.0));    // did not settle: no bin
    counter.add(item(90.0, 90.0, FileState::Missing, kHandSetByHand));
    counter.add(item(100.0, 100.0, FileState::Present, kHandSetNone, false));  // stored flag: unsettled
    counter.add(item(std::nullopt, std::nullopt));                             // never measured
    const LibrarySummary s = counter.summary();
    EXPECT_EQ(s.items, 6u);
    EXPECT_EQ(s.withTempo, 4u);  // a shown tempo above 0, as the table shows one
    EXPECT_EQ(s.unsettled, 2u);
    EXPECT_EQ(s.handSet, 1u);
    EXPECT_EQ(s.missing, 1u);
    EXPECT_EQ(s.binLow, 73);
    ASSERT_EQ(s.bins.size(), 145u - 73u + 1u);
    EXPECT_EQ(s.bins[120 - 73], 2u);
    EXPECT_EQ(s.bins[90 - 73], 1u);
    EXPECT_EQ(s.bins[100 - 73], 1u);
    EXPECT_EQ(s.bins[121 - 73], 0u);
}

// The bins span the user's range, or the folded octave, widened to every tempo shown.
TEST(SummaryCounter, BinsSpanTheRangeWidenedToEveryTempo) {
    const struct {
        const char* range;
        std::vector<double> shown;
        long low;
        long high;
    } cases[] = {
        {"", {}, 73, 145},     {"", {200.0}, 73, 200},  // a tempo set by hand outside the octave
        {"", {40.5}, 40, 145}, {"90-180", {}, 90, 180}, {"85-170", {170.0, 85.0}, 85, 170},
    };
    for (const auto& c : cases) {
        std::optional<TempoRange> range;
        if (*c.range) range = TempoRange::parse(c.range);
        SummaryCounter counter(range);
        for (const double t : c.shown) counter.add(item(t, t));
        const LibrarySummary s = counter.summary();
        EXPECT_EQ(s.binLow, c.low) << c.range;
        EXPECT_EQ(static_cast<long>(s.bins.size()), c.high - c.low + 1) << c.range;
        std::size_t total = 0;
        for (const std::size_t n : s.bins) total += n;
        EXPECT_EQ(total, c.shown.size()) << c.range;
    }
}

}  // namespace
}  // namespace kadrel
