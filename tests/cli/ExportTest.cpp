#include "host/cli/output/Export.h"

#include <gtest/gtest.h>

namespace kadrel {
namespace {

TEST(CsvRecord, QuotesExactlyTheFieldsThatNeedIt) {
    struct Case {
        std::vector<std::string> fields;
        std::string record;
    };
    for (const Case& c : std::vector<Case>{
             {{"a", "b"}, "a,b"},
             {{"", ""}, ","},
             {{"a,b"}, "\"a,b\""},
             {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
             {{"two\nlines", "cr\r"}, "\"two\nlines\",\"cr\r\""},
             {{"caf\xc3\xa9 ' ;"}, "caf\xc3\xa9 ' ;"},
         }) {
        EXPECT_EQ(csvRecord(c.fields), c.record);
    }
}

// A spreadsheet opening the table must not run what a file name or a tag holds: a
// text cell that starts like a formula is made text, the numbers kadrel writes stay.
TEST(CsvLine, TextThatStartsLikeAFormulaStaysTextAndNumbersStayNumbers) {
    struct Case {
        std::string text, cell;
    };
    for (const Case& c : std::vector<Case>{
             {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
             {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
             {"-2+3", "'-2+3"},
             {"@SUM(A1)", "'@SUM(A1)"},
             {"\t=1", "'\t=1"},
             {"\r=1", "\"'\r=1\""},
             {"a=1", "a=1"},
             {"/music/=x.flac", "/music/=x.flac"},
             {"", ""},
         }) {
        SCOPED_TRACE(c.text);
        ListedItem item;
        item.stored.key = c.text;
        item.stored.tempo = -1;  // not settled: a number, not a formula
        item.info.artist = c.text;
        item.info.title = c.text;
        item.tag = c.text;
        item.info.album = item.info.genre = item.info.track = c.text;
        const std::string& cell = c.cell;
        EXPECT_EQ(csvLine(item), cell + ",,-1,no,no,,,," + cell + "," + cell + ",," + cell + ",unknown," + cell + "," +
                                     cell + "," + cell + ",,,no,no\r\n");
    }
}

TEST(M3uPlaylist, OneExtinfPerTrackAndNothingThatSplitsAnEntry) {
    std::vector<std::string> skipped;
    const std::string text = m3uPlaylist({{"/m/a.flac", "A \u2013 B", 187.6},
                                          {"/m/no tags.mp3", "", std::nullopt},
                                          {"/m/bad\nname.mp3", "x", 1.0},
                                          {"/m/c.ogg", "line\r\nbreak", 2.4}},
                                         &skipped);
    EXPECT_EQ(text,
              "#EXTM3U\n"
              "#EXTINF:188,A \u2013 B\n/m/a.flac\n"
              "#EXTINF:-1,no tags.mp3\n/m/no tags.mp3\n"
              "#EXTINF:2,line  break\n/m/c.ogg\n");
    EXPECT_EQ(skipped, std::vector<std::string>{"/m/bad\nname.mp3"});
}

}  // namespace
}  // namespace kadrel
