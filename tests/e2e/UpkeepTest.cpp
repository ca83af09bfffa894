// Keeping a library current by running acquire again and again (from cron, say): ignore
// rules keep folders and files out of every walk; files that fail for what they hold
// are recorded as known bad, so that later runs pass them over, exit 0 and, quiet, say
// nothing until something new fails; a collection moved to another drive is known
// there by its files' fingerprints.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

void loop(const fs::path& path, double bpm = 120) {
    fs::create_directories(path.parent_path());
    writeDrumLoop(path, {bpm, 6, 22050, 1, 16});
}

// The paths of the tracks acquire --json reports, and of those it stored.
std::set<std::string> reported(const RunResult& r) {
    std::set<std::string> paths;
    for (const std::string& line : r.outLines())
        if (!line.empty()) paths.insert(json::parse(line).at("path").get<std::string>());
    return paths;
}

TEST(UpkeepTest, IgnoreRulesKeepFilesOutOfEveryWalk) {
    Workspace ws;
    const fs::path m = ws.music();
    for (const char* name : {"keep.wav", "Samples/kick.wav", "Live/Samples/x.wav", "Live/take.wav", "Live/tmp/a.wav",
                             "Live/tmp/b.wav", "draft-1.wav", "Old/b.wav"})
        loop(m / name);
    writeBytes(m / ".kadrelignore", "# not music\nSamples/\n/Old\n");
    writeBytes(m / "Live" / ".kadrelignore", "tmp/*\n!tmp/b.wav\n");
    ASSERT_EQ(ws.kadrel({"config", "ignore", "add", "draft-*"}).exitCode, 0);
    const std::set<std::string> kept = {(m / "keep.wav").string(), (m / "Live/take.wav").string(),
                                        (m / "Live/tmp/b.wav").string()};

    // The rules hold the same for the list, a shard, and a folder named below a pattern file.
    const RunResult list = ws.kadrel({"acquire", "--list-only", m.string()});
    const std::vector<std::string> listed = list.outLines();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kept) << list.describe();
    const RunResult shard = ws.kadrel({"acquire", "--json", "--shard", "0/1", m.string()});
    EXPECT_EQ(reported(shard), kept) << shard.describe();
    const RunResult all = ws.kadrel({"acquire", "--json", m.string()});
    EXPECT_EQ(reported(all), kept) << all.describe();
    const RunResult below = ws.kadrel({"acquire", "--json", (m / "Live").string()});
    EXPECT_EQ(reported(below), (std::set<std::string>{(m / "Live/take.wav").string(), (m / "Live/tmp/b.wav").string()}))
        << below.describe();

    const RunResult why = ws.kadrel({"acquire", "--explain", (m / "Live/Samples/x.wav").string(),
                                     (m / "draft-1.wav").string(), (m / "keep.wav").string()});
    ASSERT_EQ(why.exitCode, 0) << why.describe();
    ASSERT_EQ(why.outLines().size(), 3u) << why.out;
    EXPECT_NE(why.outLines()[0].find("\"Samples/\" (" + (m / ".kadrelignore").string() + " line 2)"), std::string::npos)
        << why.out;
    EXPECT_NE(why.outLines()[1].find("\"draft-*\" (config ignore)"), std::string::npos) << why.out;
    EXPECT_NE(why.outLines()[2].find("unchanged since: skipped"), std::string::npos) << why.out;

    // Removed, the pattern no longer leaves anything out.
    ASSERT_EQ(ws.kadrel({"config", "ignore", "remove", "draft-*"}).exitCode, 0);
    const RunResult again = ws.kadrel({"acquire", "--json", m.string()});
    EXPECT_EQ(reported(again).count((m / "draft-1.wav").string()), 1u) << again.describe();
}

// A known bad file whose name is not UTF-8 is recorded by its exact name, and known
// again by it on the next run.
TEST(UpkeepTest, AKnownBadFileNamedInLatin1IsKnownAgain) {
    Workspace ws;
    const fs::path m = ws.music();
    loop(m / "good.wav");
    writeBytes(m / "caf\xe9 cover.mp3", std::string(3000, '\x42'));
    const RunResult first = ws.kadrel({"acquire", "-q", m.string()});
    EXPECT_EQ(first.exitCode, 1) << first.describe();
    const RunResult next = ws.kadrel({"acquire", m.string()});
    EXPECT_EQ(next.exitCode, 0) << next.describe();
    EXPECT_FALSE(
        linesWith(next.outLines(), "2 tracks: 0 settled, 0 not settled, 1 skipped, 0 failed, 1 known bad;").empty())
        << next.describe();
    const RunResult listed = ws.kadrel({"show", "--failed"});
    EXPECT_EQ(listed.out.find("missing"), std::string::npos) << listed.describe();
}

TEST(UpkeepTest, KnownBadFilesFailOnceAndAgainOnlyWhenChanged) {
    Workspace ws;
    const fs::path m = ws.music();
    loop(m / "good.wav");
    const fs::path junk = m / "cover.mp3";
    writeBytes(junk, std::string(3000, '\x42'));
    const std::string music = m.string();
    struct Step {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        bool quietOutput;     // nothing at all on stdout and stderr
        const char* summary;  // the start of the summary when printed
    } steps[] = {
        {"first run: a new failure",
         {"acquire", "-q", music},
         1,
         false,
         "2 tracks: 1 settled, 0 not settled, 0 skipped, 1 failed;"},
        {"next run, quiet: nothing new", {"acquire", "-q", music}, 0, true, nullptr},
        {"next run: counted as known",
         {"acquire", music},
         0,
         false,
         "2 tracks: 0 settled, 0 not settled, 1 skipped, 0 failed, 1 known bad;"},
        {"tried again, unchanged", {"acquire", "-q", "--retry-failed", music}, 0, true, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const RunResult r = ws.kadrel(s.args);
        EXPECT_EQ(r.exitCode, s.exitCode) << r.describe();
        if (s.quietOutput) {
            EXPECT_TRUE(r.out.empty() && r.err.empty()) << r.describe();
        }
        if (s.summary) {
            EXPECT_FALSE(linesWith(r.outLines(), s.summary).empty()) << r.describe();
        }
    }
    const RunResult listed = ws.kadrel({"show", "--failed"});
    EXPECT_EQ(listed.out.rfind(junk.string() + "  failed ", 0), 0u) << listed.describe();
    EXPECT_NE(listed.out.find("not an audio file"), std::string::npos) << listed.describe();
    // Named, by the rule show takes items by: the folder holds it, a name that only
    // begins like the folder does not.
    EXPECT_EQ(ws.kadrel({"show", "--failed", music}).out, listed.out);
    EXPECT_EQ(ws.kadrel({"show", "--failed", music + "-other"}).out, "no known bad files\n");

    // Changed, it is tried again, and its failure is new.
    writeBytes(junk, std::string(4000, '\x43'));
    const RunResult changed = ws.kadrel({"acquire", "-q", music});
    EXPECT_EQ(changed.exitCode, 1) << changed.describe();
    ASSERT_EQ(changed.errLines().size(), 1u) << changed.describe();
    EXPECT_EQ(changed.errLines()[0].rfind(junk.string() + ": not an audio file", 0), 0u) << changed.describe();

    // Replaced by a good file, it is measured and forgotten.
    loop(junk.parent_path() / "fixed.wav");
    fs::rename(junk.parent_path() / "fixed.wav", junk);
    const RunResult fixed = ws.kadrel({"acquire", "--json", music});
    EXPECT_EQ(fixed.exitCode, 0) << fixed.describe();
    EXPECT_EQ(ws.kadrel({"show", "--failed"}).out, "no known bad files\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Copies `from` to `to` as `cp -p` does: the modification time kept to the nanosecond.
void copyKeepingTime(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

TEST(UpkeepTest, ACollectionCopiedToAnotherDriveKeepsItsItems) {
    Workspace ws;
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "needs a tmpfs at /dev/shm";
    const fs::path m = ws.music();
    loop(m / "Album" / "a.wav", 120);
    loop(m / "Album" / "b.wav", 87);
    loop(m / "twin1.wav", 100);
    copyKeepingTime(m / "twin1.wav", m / "twin2.wav");  // one fingerprint, two items
    ASSERT_EQ(ws.kadrel({"acquire", m.string()}).exitCode, 0);
    ASSERT_EQ(ws.kadrel({"set", "95", (m / "Album" / "a.wav").string()}).exitCode, 0);
    const std::map<std::string, StoredItem> before = ws.stored();

    char drive[] = "/dev/shm/kadrel-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(drive), nullptr);
    const fs::path n = fs::path(drive) / "music";
    for (const char* name : {"Album/a.wav", "Album/b.wav", "twin1.wav"}) copyKeepingTime(m / name, n / name);
    fs::remove_all(m);

    const RunResult r = ws.kadrel({"acquire", "--json", n.string()});
    const std::map<std::string, StoredItem> after = ws.stored();
    fs::remove_all(drive);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::map<std::string, json> lines;
    for (const std::string& line : r.outLines()) lines[json::parse(line).value("path", "")] = json::parse(line);
    struct Case {
        const char* name;
        const char* movedFrom;  // null: measured
    } cases[] = {{"Album/a.wav", "Album/a.wav"}, {"Album/b.wav", "Album/b.wav"}, {"twin1.wav", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json& line = lines[(n / c.name).string()];
        if (!c.movedFrom) {
            EXPECT_EQ(line.value("status", ""), "stored") << line;  // two gone items match: not guessed
            continue;
        }
        EXPECT_EQ(line.value("movedFrom", ""), (m / c.movedFrom).string()) << line;
        EXPECT_EQ(after.count((m / c.movedFrom).string()), 0u);
        ASSERT_EQ(after.count((n / c.name).string()), 1u);
        EXPECT_EQ(after.at((n / c.name).string()).acquired, before.at((m / c.movedFrom).string()).acquired);
        EXPECT_EQ(after.at((n / c.name).string()).tempo, before.at((m / c.movedFrom).string()).tempo);
    }
    EXPECT_EQ(after.at((n / "Album/a.wav").string()).tempo, 95.0);  // set by hand, and it stays so
}

}  // namespace
}  // namespace e2e
