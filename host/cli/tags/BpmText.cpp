/*
 * Turns a BPM tag's text into Absent, Number or Text by trimming blanks and then trying a strict
 * whole-number parse.
 */
#include "host/cli/tags/BpmText.h"

#include <charconv>

namespace kadrel {
namespace {

// NUL counts as blank, so "120" followed by a terminator still reads as 120.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// "120" or "120." followed only by zeros; false for anything else.
bool parseWholeNumber(std::string_view text, int& value) {
    // from_chars would accept a leading minus, so "-3" has to be stopped here.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc()) {
        return false;
    }
    if (rest == end) {
        return true;
    }
    if (*rest != '.') {
        return false;
    }
    for (const char* p = rest + 1; p != end; ++p) {
        if (*p != '0') {
            return false;
        }
    }
    return true;
}

}  // namespace

BpmValue interpretBpmText(std::string_view text) {
    BpmValue value;
    const std::string_view core = trimmed(text);
    if (core.empty()) {
        return value;
    }
    value.text = std::string(text);
    value.state = parseWholeNumber(core, value.bpm) ? BpmTagState::Number : BpmTagState::Text;
    if (value.state == BpmTagState::Text) {
        // For "127.5" the parse has already stored 127 when it meets the 5, so the number is
        // cleared again.
        value.bpm = 0;
    }
    return value;
}

}  // namespace kadrel
