/*
 * Prepares text of unknown bytes for a terminal: escapes what would not show as itself, measures
 * text in columns and cuts it to a width from either end. These functions walk the text with
 * decode, and where it reports a length of 0 they step on by a single byte, so they get past
 * invalid input. Widths are estimated per code point from two tables. A control character counts
 * as one column, so a width holds only for text that has been through printable.
 */
#include "host/cli/output/TerminalText.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace kadrel {

namespace {

struct Decoded {
    // Means something only when `length` is not 0.
    char32_t code = 0;
    std::size_t length = 0;  // 0: not valid UTF-8 at this byte
};

// One UTF-8 character at `at`; refuses overlong forms, surrogates and values past U+10FFFF.
Decoded decode(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so these leads
    // are refused. The masks keep the lead's own share of the code's bits.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    else
        return {};
    // A character cut off by the end of the text is refused before its absent bytes are read.
    if (at + length > s.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(at + i);
        if ((c & 0xC0) != 0x80) return {};
        // Each further byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026, the "…".
        code = (code << 6) | (c & 0x3F);
    }
    // Two-byte forms need no check here, since a lead of C2 already gives at least 0x80.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
    return {code, length};
}

// The range from 0x80 to 0x9F matters as well: some terminals take U+009B for the start of an
// escape sequence.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The marks, embeddings, overrides and isolates of bidirectional text.
bool isBidiControl(char32_t c) {
    // They show nothing themselves but can change the order in which the text around them appears.
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// Characters that take no column of their own: combining marks, zero-width spaces and
// joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Characters a terminal gives two columns: East Asian wide and full-width forms, emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool within(const Range (&ranges)[N], char32_t c) {
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

std::size_t columnsOf(char32_t c) {
    if (within(kZeroWidth, c)) return 0;
    return within(kWide, c) ? 2 : 1;
}

void appendEscape(std::string& out, unsigned char byte) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", byte);
    out += b;
}

void appendCodeEscape(std::string& out, char32_t code) {
    char b[8];
    // The codes that reach this lie below 0x10000, so the mask loses nothing; it holds the output
    // to four digits, which fit the buffer.
    std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(code & 0xFFFF));
    out += b;
}

}  // namespace

// The result is for showing, not for turning back: a backslash in the text passes unchanged and
// looks like the start of an escape.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        if (d.length == 0) {
            // Only this byte is given up and decoding resumes at the next: C3 41 becomes "\xC3"
            // followed by "A".
            appendEscape(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        // Line breaks and tabs count too, so the result stays on one line: LF becomes "\x0A".
        if (isControl(d.code)) {
            // A C1 control is two bytes in UTF-8; its code names it.
            appendEscape(out, static_cast<unsigned char>(d.code));
        } else if (isBidiControl(d.code)) {
            appendCodeEscape(out, d.code);
        } else {
            out.append(text.substr(at, d.length));
        }
        at += d.length;
    }
    return out;
}

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        if (d.length == 0) {
            ++columns;  // not printable text; count each byte as a column
            ++at;
            continue;
        }
        columns += columnsOf(d.code);
        at += d.length;
    }
    return columns;
}

// Keeps the end of the text, with `ellipsis` in front when something was cut: "abcdef" in 4
// columns with "…" gives "…def".
std::string lastColumns(std::string_view text, std::size_t columns, std::string_view ellipsis) {
    if (displayWidth(text) <= columns) return std::string(text);
    const std::size_t mark = displayWidth(ellipsis);
    // There must be room for the ellipsis and at least one column of text, else nothing is shown.
    if (columns < mark + 1) return "";
    // Character starts and widths, so the cut can be made from the end.
    struct Piece {
        std::size_t at, columns;
    };
    // UTF-8 is decoded forwards, so the starts are collected first and then walked backwards.
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        const std::size_t length = d.length == 0 ? 1 : d.length;
        pieces.push_back({at, d.length == 0 ? 1 : columnsOf(d.code)});
        at += length;
    }
    const std::size_t room = columns - mark;
    std::size_t used = 0, start = text.size();
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        // A wide character that meets a single free column is left out, so the result can be one
        // column narrower than allowed.
        if (used + it->columns > room) break;
        used += it->columns;
        start = it->at;
    }
    // A combining mark is never left without the character it belongs to.
    while (start < text.size()) {
        const Decoded d = decode(text, start);
        // Walking backwards, a mark costs no room and is taken before its character, which may
        // then not fit. Such marks are skipped here.
        if (d.length == 0 || columnsOf(d.code) != 0) break;
        start += d.length;
    }
    return std::string(ellipsis) + std::string(text.substr(start));
}

std::string firstColumns(std::string_view text, std::size_t columns) {
    if (displayWidth(text) <= columns) return std::string(text);
    // Also keeps the subtraction below from wrapping round.
    if (columns == 0) return "";
    const std::size_t room = columns - 1;  // "…" takes one
    std::size_t used = 0, end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Decoded d = decode(text, at);
        const std::size_t length = d.length == 0 ? 1 : d.length;
        // An invalid byte counts as one column, as displayWidth has it.
        const std::size_t width = d.length == 0 ? 1 : columnsOf(d.code);
        // A combining mark stays with the character before it, which is kept.
        if (width > 0 && used + width > room) break;
        used += width;
        at += length;
        end = at;
    }
    return std::string(text.substr(0, end)) + "\u2026";
}

std::optional<std::size_t> terminalColumns(int fd) {
    // Output to a file or pipe has no width, which nullopt tells the caller.
    if (::isatty(fd) != 1) return std::nullopt;
    if (const char* chosen = std::getenv("COLUMNS"); chosen != nullptr && *chosen != 0) {
        const std::string_view text(chosen);
        std::size_t columns = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
        // The whole value has to be a positive number: "80x", "0" or one too large is ignored and
        // the terminal itself is asked.
        if (error == std::errc() && end == text.data() + text.size() && columns > 0) return columns;
    }
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    // A terminal may report no size, or 0 columns; 80 is the customary width.
    return 80;
}

}  // namespace kadrel
