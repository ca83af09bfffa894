// What a terminal is given: escaped control characters and cuts on character
// boundaries, measured in columns.

#include <gtest/gtest.h>

#include <string>

#include "host/cli/output/TerminalText.h"

namespace kadrel {
namespace {

TEST(TerminalTextTest, PrintableEscapesWhatATerminalWouldActOnAndNothingElse) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain name.flac", "plain name.flac"},
        {"a\x1b[31mred", "a\\x1B[31mred"},              // escape sequence
        {"two\nlines\r\t", "two\\x0Alines\\x0D\\x09"},  // C0 controls
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\x9B31m"},  // U+009B, the one-character CSI
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xb5"},  // valid UTF-8 kept
        {"latin1 caf\xe9", "latin1 caf\\xE9"},                                                     // not UTF-8
        {"cut \xe6\x97", "cut \\xE6\\x97"},  // a character cut short
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"back\\slash", "back\\slash"},
        // Direction controls: a name must not show reversed or reorder what follows it.
        {"evil\u202Eflac.exe", "evil\\u202Eflac.exe"},                           // right-to-left override
        {"\u2066a\u2069\u2067b\u2068", "\\u2066a\\u2069\\u2067b\\u2068"},        // isolates
        {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},            // embeddings and their end
        {"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},                         // marks
        {"\u05E9\u05DC\u05D5\u05DD \u0645", "\u05E9\u05DC\u05D5\u05DD \u0645"},  // right-to-left letters kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(printable(c.in), c.out);
    }
}

TEST(TerminalTextTest, WidthCountsColumnsNotBytes) {
    EXPECT_EQ(displayWidth("abc"), 3u);
    EXPECT_EQ(displayWidth("caf\xc3\xa9"), 4u);               // é: two bytes, one column
    EXPECT_EQ(displayWidth("cafe\xcc\x81"), 4u);              // e + combining acute
    EXPECT_EQ(displayWidth("\xe6\x97\xa5\xe6\x9c\xac"), 4u);  // 日本: two columns each
    EXPECT_EQ(displayWidth("\xf0\x9f\x8e\xb5"), 2u);          // an emoji
}

TEST(TerminalTextTest, CutsFromTheFrontOnCharacterBoundariesWithinTheColumns) {
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語, six columns
    struct Case {
        std::string text;
        std::size_t columns;
        std::string out;
    };
    const Case cases[] = {
        {"short", 10, "short"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "...efghijk"},
        {"caf\xc3\xa9s/caf\xc3\xa9s", 7, "...af\xc3\xa9s"},  // é is two bytes, one column
        {"xx" + wide, 7, "...\xe6\x9c\xac\xe8\xaa\x9e"},     // wide characters that fit whole
        {"x" + wide, 6, "...\xe8\xaa\x9e"},                  // one column left over, not half a character
        {"abcde\xcc\x81"
         "fg",
         5, "...fg"},  // a combining mark never starts the cut
        {"abcdef", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
        const std::string cut = lastColumns(c.text, c.columns);
        EXPECT_EQ(cut, c.out);
        EXPECT_LE(displayWidth(cut), c.columns);
    }
}

TEST(TerminalTextTest, CutsTheEndWithAnEllipsisOfOneColumn) {
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // 日本語, six columns
    struct Case {
        std::string text;
        std::size_t columns;
        std::string first, last;  // firstColumns, and lastColumns with "…"
    };
    const Case cases[] = {
        {"short", 10, "short", "short"},
        {"abcdefghijk", 10, "abcdefghi\u2026", "\u2026cdefghijk"},
        {wide + "x", 6, "\xe6\x97\xa5\xe6\x9c\xac\u2026",
         "\u2026\xe6\x9c\xac\xe8\xaa\x9e"
         "x"},  // wide ones whole or not at all
        {wide, 4, "\xe6\x97\xa5\u2026", "\u2026\xe8\xaa\x9e"},
        {"e\xcc\x81"
         "abcdef",
         2, "e\xcc\x81\u2026",
         "\u2026"
         "f"},  // the mark stays with its letter
        {"\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb6"
         "ab",
         4, "\xf0\x9f\x8e\xb5\u2026",
         "\u2026"
         "ab"},  // emoji: two columns
        {"abc", 1, "\u2026", ""},
        {"abc", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
        EXPECT_EQ(firstColumns(c.text, c.columns), c.first);
        EXPECT_EQ(lastColumns(c.text, c.columns, "\u2026"), c.last);
        EXPECT_LE(displayWidth(firstColumns(c.text, c.columns)), c.columns);
    }
}

}  // namespace
}  // namespace kadrel
