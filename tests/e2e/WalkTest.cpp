// Which files a batch takes from the paths a user names, and what it says about the
// ones it cannot take: unreadable folders, paths that lead nowhere, symbolic links
// (loops included), files reached twice, ".." after a link, and the order of the lines.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

void loop(const fs::path& path, double bpm = 120) { writeDrumLoop(path, {bpm, 8, 22050, 1, 16}); }

// Switches the workspace to the user "nobody"; false (the test then skips) when no such
// user can be had or it cannot reach this build.
bool unprivileged(Workspace& ws) {
    if (!ws.runUnprivileged()) return false;
    const int started = ws.kadrel({"--version"}).exitCode;
    return started != 126 && started != 127;  // setpriv could not run the program
}
constexpr const char* kNoUser = "needs an unprivileged user that can run this build (setpriv and \"nobody\")";

TEST(WalkTest, UnreadableFoldersAreNamedWithTheirReasonAndFailTheRun) {
    struct Case {
        const char* name;
        const char* folder;  // under music/, made unreadable
        mode_t mode;
        bool named;  // named on the command line, else found inside the tree
        bool json;
        const char* words;
    };
    const Case cases[] = {
        {"named, mode 000", "locked", 0, true, false, "cannot read the folder: Permission denied"},
        {"named, mode 000, json", "locked", 0, true, true, "cannot read the folder: Permission denied"},
        {"inside, mode 000", "locked", 0, false, false, "cannot read the folder: Permission denied"},
        {"inside, mode 000, json", "locked", 0, false, true, "cannot read the folder: Permission denied"},
        {"inside, readable but not enterable", "locked", 0444, false, false,
         "cannot enter the folder: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        if (!unprivileged(ws)) GTEST_SKIP() << kNoUser;
        loop(ws.music() / "good.wav");
        const fs::path locked = ws.music() / c.folder;
        fs::create_directories(locked);
        loop(locked / "hidden-from-us.wav");
        ws.kadrel({"--version"});  // hands the new files to the user before the mode changes
        ::chmod(locked.c_str(), c.mode);

        std::vector<std::string> args = {"acquire"};
        if (c.json) args.push_back("--json");
        args.push_back(c.named ? locked.string() : ws.music().string());
        const RunResult r = ws.kadrel(args);
        ::chmod(locked.c_str(), 0755);

        EXPECT_EQ(r.exitCode, 1) << r.describe();
        if (c.json) {
            std::size_t failures = 0;
            for (const std::string& line : r.outLines()) {
                const json j = json::parse(line);
                if (j.at("status") != "failed") continue;
                ++failures;
                EXPECT_EQ(j.at("path"), locked.string());
                EXPECT_EQ(j.at("error"), c.words);
            }
            EXPECT_EQ(failures, 1u) << r.out;
        } else {
            EXPECT_EQ(linesWith(r.errLines(), locked.string() + ": " + c.words).size(), 1u) << r.describe();
            if (!c.named) {
                EXPECT_EQ(linesWith(r.outLines(), "2 tracks: 1 settled, 0 not settled, 0 skipped, 1 failed").size(), 1u)
                    << r.out;
            }
        }
        if (!c.named) {
            EXPECT_EQ(ws.storedTempos().count((ws.music() / "good.wav").string()), 1u);
        }
    }
}

TEST(WalkTest, NamedPathsThatLeadNowhereSayWhy) {
    Workspace ws;
    if (!unprivileged(ws)) GTEST_SKIP() << kNoUser;
    const fs::path m = ws.music();
    fs::create_directories(m / "shut");
    loop(m / "shut" / "inside.wav");
    fs::create_symlink("loop-b", m / "loop-a.wav");
    fs::create_symlink("loop-a.wav", m / "loop-b");
    fs::create_symlink("gone.wav", m / "dangling.wav");
    writeBytes(m / "plain-file", "x");
    ws.kadrel({"--version"});
    ::chmod((m / "shut").c_str(), 0);

    struct Case {
        fs::path path;
        const char* words;
    };
    const Case cases[] = {
        {m / "shut" / "inside.wav", "permission denied"},
        {m / "loop-a.wav", "the links form a loop"},
        {m / "dangling.wav", "a symbolic link to something that does not exist"},
        {m / "missing.wav", "no such file or folder"},
        {m / "plain-file" / "x.wav", "a part of the path is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const RunResult r = ws.kadrel({"acquire", c.path.string()});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        ASSERT_FALSE(r.errLines().empty()) << r.describe();
        EXPECT_EQ(r.errLines().front().rfind(c.path.string() + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.errLines().front().find(c.words), std::string::npos) << r.err;
    }
    ::chmod((m / "shut").c_str(), 0755);
}

TEST(WalkTest, LinkedFoldersAreFollowedOnceAndLoopsAreNamed) {
    Workspace ws;
    const fs::path m = ws.music();
    const fs::path elsewhere = ws.root() / "elsewhere";
    fs::create_directories(m / "album");
    fs::create_directories(elsewhere / "live");
    loop(m / "album" / "a.wav");
    loop(elsewhere / "live" / "b.wav");
    fs::create_directory_symlink(elsewhere / "live", m / "live");  // a linked folder
    fs::create_directory_symlink("..", m / "album" / "up");        // a loop back to music/
    fs::create_symlink(m / "album" / "a.wav", m / "a-again.wav");  // a linked file
    fs::create_hard_link(m / "album" / "a.wav", m / "album" / "a-hard.wav");

    // The folder, its linked folder and that folder's target, all named.
    const RunResult r = ws.kadrel({"acquire", m.string(), (m / "live").string(), (elsewhere / "live").string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // One line per file: a hard link's two names and a linked file are one file, which
    // goes by the path without a link; the linked folder's file goes by its real path.
    std::vector<std::string> printed;
    for (const std::string& line : linesWith(r.outLines(), "  120 BPM  "))
        printed.push_back(line.substr(0, line.find("  ")));
    EXPECT_EQ(printed, (std::vector<std::string>{(m / "album" / "a-hard.wav").string(),
                                                 (elsewhere / "live" / "b.wav").string()}))
        << r.out;
    EXPECT_EQ(linesWith(r.outLines(), "2 tracks: 2 settled").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.errLines(), "not followed"),
              (std::vector<std::string>{(m / "album" / "up").string() + ": not followed: it leads back to " +
                                        m.string() + " (a loop of links)"}))
        << r.err;
    EXPECT_EQ(ws.storedTempos().size(), 2u);
}

// One file is one item, keyed by its real path however it is reached: a link that sorts
// before its target neither takes the key nor, once removed, takes the item with it.
TEST(WalkTest, AFileReachedThroughALinkIsKeyedByItsRealPath) {
    Workspace ws;
    const fs::path m = ws.music();
    fs::create_directories(m / "Zed");
    loop(m / "Zed" / "x.wav");
    fs::create_directory_symlink("Zed", m / "Alink");
    const std::string real = (m / "Zed" / "x.wav").string();

    // Stored under the way through the link, as earlier versions stored it: the item
    // takes the real path and the file is not measured again.
    ASSERT_EQ(ws.kadrel({"acquire", "--key", (m / "Alink" / "x.wav").string(), real}).exitCode, 0);
    RunResult r = ws.kadrel({"acquire", m.string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.outLines().front(), real + "  120 BPM  (already acquired)");
    EXPECT_NE(r.err.find("1 item stored through a link now goes by the file's real path"), std::string::npos) << r.err;
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{real, 120.0}}));

    for (const fs::path& named : {m, m / "Alink", m / "Alink" / "x.wav"}) {
        SCOPED_TRACE(named.string());
        const RunResult again = ws.kadrel({"acquire", "--force", named.string()});
        ASSERT_EQ(again.exitCode, 0) << again.describe();
        EXPECT_EQ(again.out.substr(0, again.out.find("  ")), real) << again.out;
        EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{real, 120.0}}));
    }
    fs::remove(m / "Alink");
    r = ws.kadrel({"prune"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{real, 120.0}}));
}

TEST(WalkTest, DotDotAfterALinkIsTakenAsTheSystemTakesIt) {
    Workspace ws;
    // top/linkdir leads to elsewhere/deep, so top/linkdir/../x.wav is elsewhere/x.wav,
    // not top/x.wav: two different tracks.
    const fs::path top = ws.music() / "top";
    const fs::path elsewhere = ws.root() / "elsewhere";
    fs::create_directories(top);
    fs::create_directories(elsewhere / "deep");
    loop(top / "x.wav", 120);
    writeNoise(elsewhere / "x.wav", 8);
    fs::create_directory_symlink(elsewhere / "deep", top / "linkdir");

    for (const std::string command : {"acquire", "show"}) {
        SCOPED_TRACE(command);
        const std::string given = (top / "linkdir" / ".." / "x.wav").string();
        const RunResult r = ws.kadrel({command, "--json", given});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const json out = json::parse(r.out);
        const json& item = out.is_array() ? out.at(0) : out;
        EXPECT_EQ(item.at("key"), (elsewhere / "x.wav").string());
        EXPECT_EQ(item.at("tempo"), -1.0);  // the noise, which has no tempo
    }
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{(elsewhere / "x.wav").string(), -1.0}}));
}

// Hidden files and folders (a name starting with a dot: a trash folder, a sync
// tool's copies, a file manager's thumbnails) are passed over while walking.
TEST(WalkTest, HiddenFilesAndFoldersAreNotWalked) {
    Workspace ws;
    const fs::path m = ws.music();
    fs::create_directories(m / ".Trash" / "Album");
    fs::create_directories(m / "Album" / ".sync");
    for (const fs::path& p : {m / ".hidden.wav", m / ".Trash" / "Album" / "01.wav", m / "Album" / ".sync" / "01.wav",
                              m / "Album" / ".01.wav", m / "Album" / "01.wav"})
        loop(p);
    const RunResult r = ws.kadrel({"acquire", m.string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{(m / "Album" / "01.wav").string(), 120.0}})) << r.out;
}

TEST(WalkTest, TracksAreListedInReadingOrder) {
    Workspace ws;
    const fs::path m = ws.music();
    const std::vector<fs::path> expected = {m / "Album" / "01.wav",       m / "Album" / "2.wav",
                                            m / "Album" / "10.wav",       m / "Album (Disc 2)" / "01.wav",
                                            m / "openMSX" / "theme.wav",  m / "Planet" / "Track 9.wav",
                                            m / "Planet" / "track 10.wav"};
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        fs::create_directories(it->parent_path());
        loop(*it);
    }
    const RunResult r = ws.kadrel({"acquire", "-j", "3", m.string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::vector<std::string> printed;
    for (const std::string& line : linesWith(r.outLines(), "  120 BPM  "))
        printed.push_back(line.substr(0, line.find("  ")));
    std::vector<std::string> want;
    for (const fs::path& p : expected) want.push_back(p.string());
    EXPECT_EQ(printed, want) << r.out;
}

// acquire --list-only prints what acquire would measure, in its reading order, and
// nothing else: cover art, cue sheets and notes beside the tracks are left out, no
// library or registry is made, and the list (NUL-ended with --null, so that any name
// goes) reads back through --from-list as the same tracks.
TEST(WalkTest, ListOnlyPrintsWhatAcquireWouldMeasureAndTouchesNothing) {
    Workspace ws;
    const fs::path m = ws.music();
    const std::vector<fs::path> tracks = {m / "Album" / "2.wav", m / "Album" / "10.wav",
                                          m / "Album (Disc 2)" / "01.wav", m / "Zz" / "line\nbreak.wav"};
    for (const fs::path& t : tracks) {
        fs::create_directories(t.parent_path());
        loop(t);
    }
    writeBytes(m / "Album" / "cover.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(2000, 'x'));
    writeBytes(m / "Album" / "Album.cue", "FILE \"2.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    writeBytes(m / "Album" / "notes.txt", "recorded live\n");
    std::string lines, ended;
    for (const fs::path& t : tracks) ended += t.string() + '\0';
    for (std::size_t i = 0; i + 1 < tracks.size(); ++i) lines += tracks[i].string() + '\n';

    const RunResult plain = ws.kadrel({"acquire", "--list-only", m.string()});
    EXPECT_EQ(plain.exitCode, 1) << plain.describe();
    EXPECT_EQ(plain.out, lines);
    EXPECT_EQ(linesWith(plain.errLines(), "the name holds a newline; list with --null").size(), 1u) << plain.err;
    const RunResult nul = ws.kadrel({"acquire", "--list-only", "--null", m.string()});
    EXPECT_EQ(nul.exitCode, 0) << nul.describe();
    EXPECT_EQ(nul.out, ended);
    EXPECT_EQ(nul.err, "");
    EXPECT_FALSE(fs::exists(ws.databaseFile()));
    EXPECT_FALSE(fs::exists(ws.registryFile()));

    writeBytes(ws.root() / "tracks.list", nul.out);
    const RunResult again =
        ws.kadrel({"acquire", "--list-only", "--null", "--from-list", (ws.root() / "tracks.list").string()});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(again.out, ended);
}

}  // namespace
}  // namespace e2e
