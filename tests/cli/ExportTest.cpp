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
