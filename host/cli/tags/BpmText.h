// How the text of a BPM tag is understood. Tags store the tempo as text (ID3v2,
// Vorbis comments) or as a number (MP4 `tmpo`, which the tag code turns into text);
// both come through here so every container follows one rule.
// [any thread]; nothing keeps state.
#pragma once

#include <string>
#include <string_view>

namespace kadrel {

enum class BpmTagState {
    Absent,  // no BPM tag, or one whose text is empty or blank
    Number,  // a whole, non-negative number: "120", " 120 ", "120.00"
    Text,    // anything else, kept as found: "fast", "127.5", "-3", "120 BPM"
};

struct BpmValue {
    BpmTagState state = BpmTagState::Absent;
    int bpm = 0;       // the number when `state` is Number
    std::string text;  // the tag's text as found (empty when Absent)
};

// Reads `text` by the rule above. A number too large for an int is Text.
BpmValue interpretBpmText(std::string_view text);

}  // namespace kadrel
