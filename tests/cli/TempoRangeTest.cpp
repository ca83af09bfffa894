/*
 * Pins how a typed tempo range is parsed and written back, how a tempo is folded into it, and how
 * a single tempo is printed. The mapping cases go through the parser first, so a range text that
 * stops parsing fails there too.
 */
#include "host/cli/library/TempoRange.h"

#include <gtest/gtest.h>

namespace kadrel {
namespace {

TEST(TempoRange, MapsEveryTempoIntoTheOctaveByDoublingOrHalving) {
    struct Case {
        const char* range;
        double tempo, shown;
    };
    // Both ends count as inside, so 90 and 180 stay as they are. 44 takes two doublings: 88 is
    // still below 90, so it ends at 176.
    for (const Case& c : std::vector<Case>{{"90-180", 87, 174},
                                           {"90-180", 90, 90},
                                           {"90-180", 180, 180},
                                           {"90-180", 181, 90.5},
                                           {"90-180", 45, 90},
                                           {"90-180", 44, 176},
                                           {"85-170", 73, 146},
                                           {"60-120", 145, 72.5},
                                           {"90-180", -1, -1},  // no tempo stays no tempo
                                           {"90-180", 0, 0}}) {
        const std::optional<TempoRange> r = TempoRange::parse(c.range);
        ASSERT_TRUE(r) << c.range;
        EXPECT_EQ(r->map(c.tempo), c.shown) << c.range << " " << c.tempo;
    }
}

TEST(TempoRange, AcceptsOnlyOneOctaveWrittenLoDashHi) {
    for (const char* good : {"90-180", "85-170", "20-40", "200-400", "87.5-175"}) {
        std::optional<TempoRange> r = TempoRange::parse(good);
        ASSERT_TRUE(r) << good;
        EXPECT_EQ(r->text(), good);
    }
    // 10-20 and 201-402 are true octaves, refused for where they lie. 1e2-2e2 is one as well,
    // refused for how it is written.
    for (const char* bad : {"", "90", "90-", "-180", "90-170", "10-20", "201-402", "a-b", "90-180x", " 90-180",
                            "90 - 180", "90-180-360", "+90-180", "1e2-2e2", "nan-nan"}) {
        std::string why;
        EXPECT_FALSE(TempoRange::parse(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(TempoRange, ShownTempoKeepsAHalfAndDropsWholeDecimals) {
    EXPECT_EQ(tempoNumberText(174), "174");
    EXPECT_EQ(tempoNumberText(72.5), "72.5");
}

}  // namespace
}  // namespace kadrel
