// The one decimal number every command reads, and the places that read through it:
// a tempo range, a BPM tag's value, and the tempo as shown.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/cli/library/DecimalNumber.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/Export.h"

namespace kadrel {
namespace {

TEST(DecimalNumber, ReadsDigitsWithAtMostOnePointAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // Many of the refused texts, such as ".5", "1e2", "0x10", "inf" and " 120", are ones the C
    // library's strtod would accept, so a reader built on it alone would fail here. A point needs
    // a digit on both sides. The 400 nines are well formed but exceed the largest double, about
    // 1.8e308, and must give no value rather than infinity.
    for (const Case& c : std::vector<Case>{
             {"120", 120},
             {"94.5", 94.5},
             {"007", 7},
             {"0.25", 0.25},
             {"174.0", 174},
             {"", std::nullopt},
             {".5", std::nullopt},
             {"5.", std::nullopt},
             {"1.2.3", std::nullopt},
             {"-120", std::nullopt},
             {"+120", std::nullopt},
             {"1e2", std::nullopt},
             {"0x10", std::nullopt},
             {"inf", std::nullopt},
             {"nan", std::nullopt},
             {" 120", std::nullopt},
             {"120 ", std::nullopt},
             {"94,5", std::nullopt},
             {"120bpm", std::nullopt},
             {"\xd9\xa1\xd9\xa2", std::nullopt},     // Arabic-Indic digits
             {std::string(400, '9'), std::nullopt},  // past what a double holds
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimal(c.text), c.value);
    }
    EXPECT_EQ(notADecimal("abc"), "\"abc\" is not a decimal number such as 120 or 94.5");
}

// Each reader refuses what the decimal rule refuses, with the rule's message.
TEST(DecimalNumber, RangesAndTagsReadThroughIt) {
    std::string why;
    EXPECT_FALSE(TempoRange::parse("90.-180", &why));
    // Looks for the decimal rule's own message inside the range's reason, so the two stay in step
    // if the wording changes.
    EXPECT_NE(why.find(notADecimal("90.")), std::string::npos) << why;
    // A fractional end is fine as long as the span is one octave: 2 × 87.5 = 175.
    ASSERT_TRUE(TempoRange::parse("87.5-175"));
    struct Case {
        std::string tag;
        std::optional<double> value;
    };
    // A tag may have spaces around its number, which parseDecimal itself refuses: "  120 " gives
    // 120. Text after the number still makes the whole tag unreadable, as in "120 BPM".
    for (const Case& c : std::vector<Case>{{"119", 119},
                                           {"128.50", 128.5},
                                           {"  120 ", 120},
                                           {"0x10", std::nullopt},
                                           {"1e2", std::nullopt},
                                           {"120 BPM", std::nullopt},
                                           {"", std::nullopt},
                                           {"   ", std::nullopt},
                                           {"-120", std::nullopt}}) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(tagNumber(c.tag), c.value);
    }
}

TEST(ShownTempo, FoldsIntoTheRangeAndRoundsAsTheTextShowsIt) {
    const std::optional<TempoRange> low = TempoRange::parse("20-40");
    // An empty optional means no range in the cases below, so a failed parse has to stop the test
    // here.
    ASSERT_TRUE(low);
    struct Case {
        double stored;
        std::optional<TempoRange> range;
        std::string text;
        double rounded;
    };
    // Folding halves or doubles until the tempo fits: 87 → 43.5 → 21.75 and 145 → 72.5 → 36.25 for
    // 20-40. Both results are exact ties at one decimal and go to the even digit, giving 21.8 but
    // 36.2; rounding halves up would give 36.3.
    for (const Case& c : std::vector<Case>{
             {87, std::nullopt, "87", 87},
             {87, TempoRange::parse("90-180"), "174", 174},
             {145, TempoRange::parse("60-120"), "72.5", 72.5},
             {87, low, "21.8", 21.8},   // 21.75, shown with one decimal
             {145, low, "36.2", 36.2},  // 36.25
             {-1, low, "-1", -1},       // not settled stays so
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shownTempoText(c.stored, c.range), c.text);
        // The number must be the very double that the shown text stands for, so that a tempo never
        // differs between its two forms.
        EXPECT_EQ(roundedAsShown(shownTempo(c.stored, c.range)), c.rounded);
    }
    // 1e300 has 301 digits before the point, and the size leaves no room for a decimal part.
    EXPECT_EQ(tempoNumberText(1e300).size(), 301u) << "a long number is written whole, never cut";
}

}  // namespace
}  // namespace kadrel
