#include "host/cli/files/IgnoreRules.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using kadrel::IgnoreList;
using kadrel::IgnoreRules;

TEST(IgnoreRules, GlobsMatchAsInGitignore) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"*.part", "song.mp3.part", true},
        {"*.part", "a/song.part", false},  // one star stays within a name
        {"?.mp3", "a.mp3", true},
        {"?.mp3", "ab.mp3", false},
        {"?", "/", false},
        {"[abc]*.wav", "beat.wav", true},
        {"[!abc]*.wav", "beat.wav", false},
        {"[^abc]*.wav", "kick.wav", true},
        {"take[0-9].flac", "take7.flac", true},
        {"take[0-9].flac", "takeX.flac", false},
        {"[a-]x", "-x", true},      // a dash before the end is itself
        {"[]]x", "]x", true},       // so is a bracket first in the set
        {"[ab", "[ab", true},       // a set never closed is plain text
        {"**/live", "live", true},  // no folder at all
        {"**/live", "a/b/live", true},
        {"old/**", "old/a/b.mp3", true},
        {"old/**", "old", false},  // what is inside, not the folder
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"a**b", "a/b", false},  // not a whole name: one star
        {"\\*.mp3", "*.mp3", true},
        {"\\*.mp3", "x.mp3", false},
        {"Samples", "samples", false},  // names are matched case by case
    };
    for (const Case& c : cases)
        EXPECT_EQ(kadrel::globMatches(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
}

TEST(IgnoreRules, PatternFileLinesDecideByTheLastThatMatches) {
    const IgnoreList list("/m",
                          "# downloads not yet done\n"
                          "*.part\n"
                          "Samples/\n"
                          "/Loose\n"
                          "a/*.wav\n"
                          "*.tmp\n"
                          "!keep.tmp\n"
                          "\\#hash.mp3\n"
                          "\\!bang.mp3\n"
                          "trailing.mp3   \n"
                          "space\\ \n"
                          "\n",
                          "/m/.kadrelignore");
    struct Case {
        const char* path;
        bool folder;
        int line;  // the deciding line, 0: no pattern matches
    } cases[] = {
        {"/m/x/y.mp3.part", false, 2},
        {"/m/Samples", true, 3},
        {"/m/x/Samples", true, 3},  // a name without a slash, at any depth
        {"/m/Samples", false, 0},   // a trailing slash: folders only
        {"/m/Loose", false, 4},
        {"/m/x/Loose", false, 0},  // anchored to the file's folder
        {"/m/a/b.wav", false, 5},
        {"/m/x/a/b.wav", false, 0},
        {"/m/keep.tmp", false, 7},  // re-included: the negated line is the last match
        {"/m/drop.tmp", false, 6},
        {"/m/#hash.mp3", false, 8},
        {"/m/!bang.mp3", false, 9},
        {"/m/trailing.mp3", false, 10},
        {"/m/space ", false, 11},
        {"/n/y.part", false, 0},  // not below the pattern file's folder
        {"/m", true, 0},
    };
    for (const Case& c : cases) {
        const kadrel::IgnorePattern* p = list.lastMatch(c.path, c.folder);
        EXPECT_EQ(p ? p->line : 0, c.line) << c.path;
    }
}

class IgnoreFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("kadrel-ignore-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "in" / "deep");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::filesystem::path& file, const char* text) { std::ofstream(file) << text; }

    std::filesystem::path root;
};

TEST_F(IgnoreFolders, DeeperFilesOverruleShallowerOnesAndTheUsersOwnComeLast) {
    write(root / ".kadrelignore", "*.wav\nSamples/\n");
    write(root / "in" / ".kadrelignore", "!keep.wav\n");
    IgnoreRules rules({"*.part", "!*.wav"});
    const std::string r = root.string();
    struct Case {
        std::string path;
        bool folder;
        const char* rule;  // the pattern that passes it over, or null
        std::string matched;
    } cases[] = {
        {r + "/a.wav", false, "*.wav", r + "/a.wav"},  // the folder's file over the user's "!*.wav"
        {r + "/in/keep.wav", false, nullptr, ""},      // re-included one folder down
        {r + "/in/deep/other.wav", false, "*.wav", r + "/in/deep/other.wav"},
        {r + "/in/x.part", false, "*.part", r + "/in/x.part"},               // the user's own, everywhere
        {r + "/in/Samples/keep.wav", false, "Samples/", r + "/in/Samples"},  // a folder left out keeps all in it
        {r + "/in/song.mp3", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto v = rules.check(c.path, c.folder, r);
        ASSERT_EQ(v.has_value(), c.rule != nullptr) << c.path;
        if (!v) continue;
        EXPECT_EQ(v->rule.written, c.rule) << c.path;
        EXPECT_EQ(v->matched, c.matched) << c.path;
    }
}

}  // namespace
