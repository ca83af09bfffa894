/*
 * Checks how listed tracks are turned into text for other programs, as CSV tables and M3U
 * playlists. The first tests pin single records and lines: quoting, cells that look like formulas,
 * and playlist entries. The last one sends whole items through exportText with a format looked up
 * by name. The formats differ in what they can hold: CSV can quote a line break, while a playlist
 * leaves the track out and reports it.
 */
#include "host/cli/output/Export.h"

#include <gtest/gtest.h>

namespace kadrel {
namespace {

TEST(CsvRecord, QuotesExactlyTheFieldsThatNeedIt) {
    struct Case {
        std::vector<std::string> fields;
        std::string record;
    };
    // A comma, a double quote, a line feed or a carriage return forces quotes, and an inner quote
    // is doubled. Empty fields, spaces, apostrophes, semicolons and non-ASCII bytes do not.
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
    // The apostrophe goes in first and CSV quoting is applied to the result. So "=HYPERLINK" gets
    // both because it contains quotes, while "-2+3" gets only the apostrophe. Only the first
    // character counts: "a=1" stays as it is.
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
        // The same text sits in seven fields, so each text column is checked at once, while the
        // tempo -1 must appear bare. A new or moved column changes this expected line.
        EXPECT_EQ(csvLine(item), cell + ",,-1,no,no,,,," + cell + "," + cell + ",," + cell + ",unknown," + cell + "," +
                                     cell + "," + cell + ",,,no,no\r\n");
    }
}

TEST(M3uPlaylist, OneExtinfPerTrackAndNothingThatSplitsAnEntry) {
    std::vector<std::string> skipped;
    // Seconds are rounded to whole numbers (187.6 to 188, 2.4 to 2) and an unknown length is
    // written as -1. An empty title falls back to the file name. Carriage return and line feed
    // each become one space, hence the two spaces in "line  break".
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
    // A title can be altered to fit one line, but a changed path would name another file, so that
    // track is dropped and reported.
    EXPECT_EQ(skipped, std::vector<std::string>{"/m/bad\nname.mp3"});
}

// What show writes and what the page's download holds come from one table: each item's
// entry, or the reason it has none.
TEST(ExportText, EachFormatWritesItsEntriesAndNamesTheItemsLeftOut) {
    const auto item = [](const std::string& key, FileState file) {
        ListedItem i;
        i.stored.key = key;
        i.file = file;
        return i;
    };
    // One item for each outcome: written, file gone, key that is no path, and path with a line
    // break.
    const std::vector<ListedItem> items = {
        item("/m/a.flac", FileState::Present), item("/m/gone.mp3", FileState::Missing),
        item("some key", FileState::Unknown), item("/m/bad\nname.mp3", FileState::Present)};
    const ExportFormat* m3u = exportFormat("m3u");
    ASSERT_NE(m3u, nullptr);
    std::vector<LeftOut> leftOut;
    EXPECT_EQ(exportText(*m3u, items, leftOut), "#EXTM3U\n#EXTINF:-1,a.flac\n/m/a.flac\n");
    // Guards the indexing below; the left-out items keep the order of the list.
    ASSERT_EQ(leftOut.size(), 3u);
    EXPECT_EQ(leftOut[0].key + ": " + leftOut[0].why, "/m/gone.mp3: the file is gone");
    EXPECT_EQ(leftOut[1].key + ": " + leftOut[1].why, "some key: not a file path");
    EXPECT_EQ(leftOut[2].why, "a line break in its path");

    const ExportFormat* csv = exportFormat("csv");
    ASSERT_NE(csv, nullptr);
    // Still holds the three items from the playlist, which would spoil the check that CSV leaves
    // none out.
    leftOut.clear();
    std::string expected = csvHeaderLine();
    // Even the missing file and the path with a line break get a row in the table.
    for (const ListedItem& i : items) expected += csvLine(i);
    EXPECT_EQ(exportText(*csv, items, leftOut), expected);
    EXPECT_TRUE(leftOut.empty());
    EXPECT_EQ(exportFormat("table"), nullptr);  // show's own, not an export
}

}  // namespace
}  // namespace kadrel
