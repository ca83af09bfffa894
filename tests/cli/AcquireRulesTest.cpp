/*
 * Checks two decisions: what to do with a track before it is played, and which whole number goes
 * into its tempo tag. The first is a table of cases, each pairing a stored record (or none) with
 * the retry flag and giving the expected verdict and reason. Nothing is played or read from a
 * library; track() builds the records in memory.
 */
#include "host/cli/batch/AcquireRules.h"

#include <gtest/gtest.h>

#include "host/cli/library/HostAttributes.h"

namespace kadrel {
namespace {

// Leaving out the last two arguments makes the mark and the settled flag absent, which is not the
// same as storing false.
StoredTrack track(std::optional<double> tempo, std::optional<double> handSet = std::nullopt,
                  std::optional<bool> settled = std::nullopt) {
    StoredTrack t;
    t.key = "/m/a.flac";
    t.tempo = tempo;
    t.acquired = 45000.5;
    t.handSet = handSet;
    t.settled = settled;
    return t;
}

TEST(AcquireRules, HandSetTempoIsLeftAloneAndEverythingElseFollowsItsState) {
    struct Case {
        const char* label;
        std::optional<StoredTrack> stored;
        bool retry;
        BeforePlaying what;
        std::string why;
    };
    // The rows also fix the precedence. A hand-set mark wins even on a retry of a -1 tempo, and a
    // retry passes over a settled track even if its mark was cleared.
    const std::vector<Case> cases = {
        {"new track", std::nullopt, false, BeforePlaying::AsUsual, ""},
        {"acquired", track(120), false, BeforePlaying::AsUsual, ""},
        {"hand-set", track(174, kHandSetByHand), false, BeforePlaying::PassOver, "set by hand"},
        {"hand-set, retry", track(-1, kHandSetByHand, false), true, BeforePlaying::PassOver, "set by hand"},
        {"cleared", track(87, kHandSetCleared), false, BeforePlaying::Measure, ""},
        {"hand-set mark ended", track(87, kHandSetNone), false, BeforePlaying::AsUsual, ""},
        {"retry, settled", track(120, std::nullopt, true), true, BeforePlaying::PassOver, "settled before"},
        {"retry, unsettled flag", track(120, std::nullopt, false), true, BeforePlaying::Measure, ""},
        {"retry, -1 without the flag", track(-1), true, BeforePlaying::Measure, ""},
        {"retry, new track", std::nullopt, true, BeforePlaying::PassOver, "not acquired yet"},
        {"retry, cleared and settled", track(87, kHandSetCleared, true), true, BeforePlaying::PassOver,
         "settled before"},
    };
    for (const Case& c : cases) {
        const AcquireRule rule = ruleBeforePlaying(c.stored, c.retry);
        EXPECT_EQ(rule.what, c.what) << c.label;
        // Compared for each row, so AsUsual and Measure must come with an empty reason.
        EXPECT_EQ(rule.why, c.why) << c.label;
    }
}

TEST(AcquireRules, TaggedTempoIsTheStoredOneInTheRangeRoundedToAWholeNumber) {
    EXPECT_EQ(taggedTempo(87, ""), 87);
    // 87 lies below 90, so it is doubled to 174.
    EXPECT_EQ(taggedTempo(87, "90-180"), 174);
    EXPECT_EQ(taggedTempo(145, "60-120"), 73);  // 72.5 rounds away from zero
    EXPECT_EQ(taggedTempo(128.7, ""), 129);
}

}  // namespace
}  // namespace kadrel
