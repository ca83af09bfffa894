/*
 * Checks how interpretBpmText sorts a tag's text into a number, free text or nothing, using a
 * table of inputs with the state and tempo each must give.
 */
#include "host/cli/tags/BpmText.h"

#include <gtest/gtest.h>

namespace {

using kadrel::BpmTagState;

TEST(BpmTextTest, WholeNumbersAreTemposAndAnythingElseIsKeptAsText) {
    struct Case {
        const char* text;
        BpmTagState state;
        int bpm;
    };
    const Case cases[] = {
        {"120", BpmTagState::Number, 120}, {" 128 ", BpmTagState::Number, 128}, {"128.00", BpmTagState::Number, 128},
        {"0", BpmTagState::Number, 0},     {"", BpmTagState::Absent, 0},        {" \t", BpmTagState::Absent, 0},
        {"127.5", BpmTagState::Text, 0},   {"-3", BpmTagState::Text, 0},        {"+120", BpmTagState::Text, 0},
        {"120 BPM", BpmTagState::Text, 0}, {"fast", BpmTagState::Text, 0},      {"99999999999", BpmTagState::Text, 0},
    };
    for (const Case& c : cases) {
        const kadrel::BpmValue v = kadrel::interpretBpmText(c.text);
        EXPECT_EQ(v.state, c.state) << '"' << c.text << '"';
        EXPECT_EQ(v.bpm, c.bpm) << '"' << c.text << '"';
        // The text comes back untrimmed, so " 128 " keeps its spaces beside the tempo 128, but
        // blank input such as " \t" comes back empty.
        EXPECT_EQ(v.text, c.state == BpmTagState::Absent ? "" : c.text) << '"' << c.text << '"';
    }
}

}  // namespace
