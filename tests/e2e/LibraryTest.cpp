// The library as its users work with it after acquiring: tempos set by hand, a tempo
// range of one's own, finding and exporting items, cleaning up after deleted and moved
// files, and the settings. Every test starts from the same small library: a few album
// folders with tagged tracks, a track that never settles, and a file deleted after it
// was acquired.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

// Drives the kadrel program from outside as a chain of separate runs and checks exit codes,
// standard output, standard error and the stored values. The fixture builds a fresh workspace and
// library before each test; the tests then change that library with one command and look at it
// with another, mostly through show --json, so a value has to survive in the database between two
// processes to be seen. Workspace::stored and the sqlite3 tool look at the database without going
// through show. Order matters inside a test: many steps rest on what the step before left behind,
// and several put a setting or a tempo back before going on.
extern char** environ;

namespace e2e {
namespace {

using nlohmann::json;

// The environment block is an array of NAME=value strings closed by a null pointer, so the loop
// needs no count. The strings are copied because runProgram takes the child's whole environment as
// a list.
std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// Runs a program of the system (ffprobe, python3, sqlite3) with the test's environment.
RunResult tool(const std::vector<std::string>& argv) { return runProgram(argv, inheritedEnvironment()); }

// Runs `body` with the current folder set to `folder`, as a shell user would cd there.
template <typename Body>
auto inFolder(const fs::path& folder, Body body) {
    // The folder to return to has to be read before the change. The current folder belongs to the
    // whole process and is what a program started from the body begins in, which is how the tests
    // get relative names resolved.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    // Restoring in a destructor covers a body that throws as well as one that returns. The body's
    // result is built before the destructor runs, so whatever the body reads or starts still sees
    // the changed folder.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{before};
    return body();
}

// GoogleTest constructs a new fixture for each test, and with it a new Workspace, so a test may
// delete files, change settings or move the database without another test noticing. The path
// helpers return the full path, which is also the key the library uses, so their results can be
// compared directly with keys from JSON or the database.
class LibraryTest : public ::testing::Test {
protected:
    // Leaves six items but five files. The loops run for 10 seconds at 87, 120 and 100 BPM: slow
    // is 87, tick is 100, and mid, other and gone are 120; the noise lasts 6 seconds and gets no
    // tempo. The counts in the tests, such as "5 tracks" from acquire and "6 items" from report,
    // follow from this, so another track added here changes them too. A failed assertion here
    // keeps the test body from running.
    void SetUp() override {
        const fs::path m = ws.music();
        writeDrumLoop(ws.root() / "87.wav", {87, 10, 44100, 2, 16});
        writeDrumLoop(ws.root() / "120.wav", {120, 10, 44100, 2, 16});
        writeDrumLoop(ws.root() / "100.wav", {100, 10, 44100, 2, 16});
        fs::create_directories(m / "Album A");
        fs::create_directories(m / "Album AB");
        fs::create_directories(m / "Album B");
        // The comma and the double quotes in the title are there for the exports: CSV has to quote
        // and double them, while a playlist has to print them unchanged.
        convert(ws.root() / "87.wav", slow(), {"-metadata", "artist=The Band", "-metadata", "title=Slow, \"Song\""});
        convert(ws.root() / "120.wav", mid(), {"-metadata", "artist=The Band", "-metadata", "title=Mid"});
        // Converted without metadata on purpose: a later test expects this item's artist to be
        // null.
        convert(ws.root() / "120.wav", other());
        writeNoise(noise(), 6);
        convert(ws.root() / "100.wav", tick());
        convert(ws.root() / "120.wav", gone());
        ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
        const RunResult r = ws.kadrel({"acquire", m.string()});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        // The file may go only after the acquire, since it has to be measured first to leave an
        // item whose file is missing.
        fs::remove(gone());
    }

    // The names are picked for their edge cases. "Album A" is a plain text prefix of "Album AB",
    // which catches folder matching that ignores path components; "2 Tick" comes before "10 Gone"
    // only when digits are compared as numbers; and mid() has a comma and quotes in the key
    // itself.
    std::string slow() const { return (ws.music() / "Album A" / "01 Slow.mp3").string(); }
    std::string mid() const { return (ws.music() / "Album A" / "02 Mid, \"Live\".flac").string(); }
    std::string other() const { return (ws.music() / "Album AB" / "01 Other.flac").string(); }
    std::string noise() const { return (ws.music() / "Album B" / "1 Noise.wav").string(); }
    std::string tick() const { return (ws.music() / "Album B" / "2 Tick.flac").string(); }
    std::string gone() const { return (ws.music() / "Album B" / "10 Gone.ogg").string(); }
    // Listed in the order show uses by default, path order with numbers compared by value, and it
    // includes the item whose file was deleted.
    std::vector<std::string> everything() const { return {slow(), mid(), other(), noise(), tick(), gone()}; }

    // `kadrel show --json ARGS...`, by key.
    std::map<std::string, json> shown(std::vector<std::string> args = {}) {
        // The arguments are taken by value so the command can be put in front of them. Since exit
        // code 0 is expected, this helper does not suit names that are missing from the library,
        // for which show exits with 1; the test of that case parses the output itself.
        args.insert(args.begin(), {"show", "--json"});
        const RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        std::map<std::string, json> out;
        // Keying by path loses the order and would fold two entries with the same key into one.
        // Tests that care about order or repeats use listed() instead.
        for (const json& j : json::parse(r.out)) out[j.at("key").get<std::string>()] = j;
        return out;
    }
    // The keys `kadrel show --json ARGS...` lists, in its order.
    std::vector<std::string> listed(std::vector<std::string> args) {
        // Same command as shown(), but the keys stay in a vector, so a wrong order or an item
        // listed twice makes the comparison fail.
        args.insert(args.begin(), {"show", "--json"});
        const RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        std::vector<std::string> keys;
        for (const json& j : json::parse(r.out)) keys.push_back(j.at("key").get<std::string>());
        return keys;
    }
    // "Tempo" as the database file holds it, read with sqlite3.
    std::string tempoInDatabase(const std::string& key) {
        const RunResult r =
            tool({"sqlite3", ws.databaseFile().string(),
                  "SELECT value FROM item_values_readable WHERE display_name = 'Tempo' AND item_key = '" + key + "'"});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        // Takes the first line without its newline. An empty result means that no Tempo row exists
        // for the key. sqlite3 prints a real number with its decimal part, which is why callers
        // compare with "86.0" and not "86".
        return r.out.empty() ? "" : r.out.substr(0, r.out.find('\n'));
    }

    Workspace ws;
};

TEST_F(LibraryTest, HandSetTempoRoundTripsAndSurvivesAForcedAcquire) {
    RunResult r = ws.kadrel({"set", "172", slow()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, slow() + ": 172 BPM (set by hand; the detector found 87 BPM)\n");
    // Each step works on the tempo stored by the step before: 172 halves to 86, 86 halves to 43,
    // and 43 doubles back to 86. The detector's 87 has to stay beside it all the while, because
    // --clear falls back on it.
    for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, double>>{
             {{"set", "--half", slow()}, 86}, {{"set", "--half", slow()}, 43}, {{"set", "--double", slow()}, 86}}) {
        r = ws.kadrel(args);
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const json j = shown({slow()}).at(slow());
        EXPECT_EQ(j["storedTempo"], expected) << args[1];
        EXPECT_EQ(j["handSet"], true);
        EXPECT_EQ(j["detectedTempo"], 87.0);  // the detector's, not an earlier hand-set value
    }
    const std::vector<std::string> table = linesWith(ws.kadrel({"show", slow()}).outLines(), slow());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_NE(table[0].find("hand-set"), std::string::npos) << table[0];
    // Confirms that setting one track marked no other item as set by hand.
    EXPECT_EQ(shown({"--hand-set"}).size(), 1u);

    // Forcing measures tracks that were acquired already, and the hand-set 86 still has to win
    // over the detector's 87, both in the printed line and in the database.
    r = ws.kadrel({"acquire", "--force", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), slow() + "  86 BPM  (set by hand)").size(), 1u) << r.out;
    EXPECT_EQ(tempoInDatabase(slow()), "86.0");

    // Clearing brings back the detector's 87 at once, before any new measurement.
    r = ws.kadrel({"set", "--clear", slow()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    json j = shown({slow()}).at(slow());
    EXPECT_EQ(j["storedTempo"], 87.0);
    EXPECT_EQ(j["handSet"], false);
    // The next acquire measures the track again, without --force, and only it.
    r = ws.kadrel({"acquire", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), slow() + "  87 BPM  (").size(), 1u) << r.out;
    // The check above would also match "87 BPM  (already acquired)", so by itself it would pass
    // for a skipped track. This one rules that out and so proves the track was measured.
    EXPECT_TRUE(linesWith(r.outLines(), slow() + "  87 BPM  (already").empty()) << r.out;
    // Five tracks are counted because the deleted file is no longer found in the folder. The four
    // skipped ones include the noise: a track that did not settle is not tried again by a plain
    // acquire.
    EXPECT_FALSE(linesWith(r.outLines(), "5 tracks: 1 settled, 0 not settled, 4 skipped, 0 failed").empty()) << r.out;
    // The clearing asks for one new measurement, not for one on each run: this second acquire
    // skips the track like the others.
    r = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_EQ(linesWith(r.outLines(), slow() + "  87 BPM  (already acquired)").size(), 1u) << r.out;
}

TEST_F(LibraryTest, ATrackSetBeforeItWasEverAcquiredIsLeftAsItWasWhenCleared) {
    const fs::path fresh = ws.music() / "Album B" / "3 Fresh.flac";
    // A copy of the 100 BPM track under a new name, so the library has no item for it, while a
    // later measurement has a known answer.
    fs::copy_file(tick(), fresh);
    // Here set itself creates the item. It has a tempo but no acquire date, which the JSON shows
    // as null.
    ASSERT_EQ(ws.kadrel({"set", "128", fresh.string()}).exitCode, 0);
    json j = shown({fresh.string()}).at(fresh.string());
    EXPECT_EQ(j["storedTempo"], 128.0);
    EXPECT_EQ(j["lastAcquireDate"], nullptr);
    // Acquiring a track with a hand-set tempo reports that tempo. It also leaves no detector value
    // to fall back on, as the clearing below shows: the track then disappears from the stored
    // items instead of returning to 100.
    RunResult r = ws.kadrel({"acquire", fresh.string()});
    EXPECT_EQ(linesWith(r.outLines(), fresh.string() + "  128 BPM  (set by hand)").size(), 1u) << r.out;

    ASSERT_EQ(ws.kadrel({"set", "--clear", fresh.string()}).exitCode, 0);
    EXPECT_EQ(ws.stored().count(fresh.string()), 0u);
    // With the item gone, the track counts as new, so a plain acquire measures it and finds the
    // 100 BPM of the file it was copied from.
    r = ws.kadrel({"acquire", fresh.string()});
    EXPECT_EQ(linesWith(r.outLines(), fresh.string() + "  100 BPM  (").size(), 1u) << r.out;
    EXPECT_EQ(shown({fresh.string()}).at(fresh.string())["handSet"], false);
}

TEST_F(LibraryTest, SetRefusesWhatIsNoTempoAndChangesNothing) {
    const std::map<std::string, StoredItem> before = ws.stored();
    // The values sit on both sides of the limits and of the number format: 19 and 400.5 fall just
    // outside 20 to 400, 1e2 would be 100 if exponents were read, and 120bpm starts with a good
    // number. Exit code 2 stands for a command that is wrong as typed; the refusals further down
    // that depend on the library or the files exit with 1.
    for (const char* bad : {"500", "19", "400.5", "abc", "-120", "1e2", "", "120bpm"}) {
        const RunResult r = ws.kadrel({"set", bad, slow()});
        EXPECT_EQ(r.exitCode, 2) << bad << "\n" << r.describe();
        EXPECT_NE(r.err.find("from 20 to 400"), std::string::npos) << r.err;
    }
    // In turn: two changes that exclude each other, a clear that names no track, and a tempo that
    // names no track.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"set", "--double", "--half", slow()}, {"set", "--clear"}, {"set", "120"}}) {
        EXPECT_EQ(ws.kadrel(args).exitCode, 2) << args.back();
    }
    // Doubling what never settled, or what would leave the sane range, is refused too.
    RunResult r = ws.kadrel({"set", "--double", noise()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("holds no tempo"), std::string::npos) << r.err;
    // 300 is itself allowed, but doubling it gives 600, above the limit of 400. This is the one
    // change the test makes deliberately, and the comparison at the end allows for it.
    ASSERT_EQ(ws.kadrel({"set", "300", tick()}).exitCode, 0);
    r = ws.kadrel({"set", "--double", tick()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("outside 20 to 400"), std::string::npos) << r.err;
    r = ws.kadrel({"set", "120", (ws.music() / "nothing.flac").string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("not in the library"), std::string::npos) << r.err;
    r = ws.kadrel({"set", "120", (ws.music() / "Album A").string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;

    // Equal sizes together with a lookup of each earlier key show that no item was added or lost.
    // The lookup throws if a key is absent, which also fails the test.
    std::map<std::string, StoredItem> after = ws.stored();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at(tick()).tempo, 300.0);
    // Puts the old entry back in the copy, after the 300 was checked, so that the loop can treat
    // each item alike. The database is not touched.
    after[tick()] = before.at(tick());
    for (const auto& [key, item] : before) EXPECT_EQ(after.at(key).tempo, item.tempo) << key;
}

TEST_F(LibraryTest, RangeMapsShownExportedAndTaggedTempoWhileTheDatabaseKeepsTheDetectorsValue) {
    ASSERT_EQ(ws.kadrel({"config", "range", "90-180"}).exitCode, 0);

    // A range moves a tempo by doubling or halving: 87 lies below 90 and becomes 174, while 120 is
    // inside 90-180 and stays. The stored value is reported next to the shown one and does not
    // move.
    json j = shown().at(slow());
    EXPECT_EQ(j["tempo"], 174.0);
    EXPECT_EQ(j["storedTempo"], 87.0);
    EXPECT_EQ(shown().at(mid())["tempo"], 120.0);
    EXPECT_EQ(linesWith(ws.kadrel({"show", slow()}).outLines(), "174 ").size(), 1u);
    // The range given on the command line replaces the configured one for this run: 120 halves to
    // 60 under 45-90. The next line shows that the setting itself is still 90-180.
    EXPECT_EQ(shown({"--range", "45-90"}).at(mid())["tempo"], 60.0);  // one run only
    EXPECT_EQ(shown().at(mid())["tempo"], 120.0);

    const RunResult csv = ws.kadrel({"show", "--format", "csv", slow()});
    ASSERT_EQ(csv.exitCode, 0) << csv.describe();
    // The two neighbouring CSV columns are the shown tempo and then the stored one.
    EXPECT_NE(csv.out.find(",174,87,"), std::string::npos) << csv.out;
    const RunResult m3u = ws.kadrel({"show", "--format", "m3u", slow()});
    EXPECT_EQ(m3u.out, "#EXTM3U\n#EXTINF:10,The Band \u2013 Slow, \"Song\"\n" + slow() + "\n");

    // Tags: the skipped tracks get theirs from the stored value, mapped.
    RunResult r = ws.kadrel({"acquire", "--write-tags", (ws.music() / "Album A").string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // ffprobe reads the tag back from the file itself, so this checks what acquire wrote into the
    // MP3 and not merely what the database says about it.
    const RunResult probe =
        tool({"ffprobe", "-v", "error", "-show_entries", "format_tags=TBPM", "-of", "csv=p=0", slow()});
    EXPECT_EQ(probe.out, "174\n") << probe.describe();
    EXPECT_EQ(ws.stored().at(slow()).tag, 174);
    // 100 already lies inside 90-180, so the tag gets the number as typed.
    r = ws.kadrel({"set", "--write-tags", "100", mid()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(ws.stored().at(mid()).tag, 100);

    // Checked after the tags were written, to show that writing the mapped 174 into the file did
    // not carry it back into the stored tempo.
    EXPECT_EQ(tempoInDatabase(slow()), "87.0");
    EXPECT_EQ(ws.stored().at(slow()).tempo, 87.0);

    // A range has to leave each tempo a place to go by doubling or halving. 90-170 does not: 175
    // is above it and its half, 87.5, is below it. The others have one bound, three bounds, no
    // number, a sign, or a start below 20. The setting and the --range option must refuse the same
    // ones.
    for (const char* bad : {"90-170", "90", "abc", "10-20", "90-180-360", "-90-180"}) {
        const RunResult b = ws.kadrel({"config", "range", bad});
        EXPECT_EQ(b.exitCode, 2) << bad << "\n" << b.describe();
        EXPECT_EQ(ws.kadrel({"show", "--range", bad}).exitCode, 2) << bad;
    }
    ASSERT_EQ(ws.kadrel({"config", "range", "--clear"}).exitCode, 0);
    EXPECT_EQ(shown().at(slow())["tempo"], 87.0);
}

TEST_F(LibraryTest, FoldersFiltersAndSortPickAndOrderTheRightItems) {
    using Keys = std::vector<std::string>;
    const std::string albumA = (ws.music() / "Album A").string();
    struct Case {
        Keys args;
        Keys expected;
    };
    // The tempos behind the expected lists are slow 87, tick 100, mid, other and gone 120, and
    // noise none. Sorting by tempo keeps the three at 120 in path order and puts the item without
    // a tempo last. Named tracks keep the order they were typed in until --sort asks for another.
    // Filters combine: in Album B, 90-110 leaves tick, as gone is at 120 and noise has no tempo to
    // match.
    const std::vector<Case> cases = {
        {{}, {slow(), mid(), other(), noise(), tick(), gone()}},  // path order: "2" before "10"
        {{albumA}, {slow(), mid()}},                              // not "Album AB"
        {{albumA + "/"}, {slow(), mid()}},
        {{"--tempo", "100-120"}, {mid(), other(), tick(), gone()}},  // inclusive
        {{"--tempo", "100-120", "--sort", "tempo"}, {tick(), mid(), other(), gone()}},
        {{"--sort", "tempo"}, {slow(), tick(), mid(), other(), gone(), noise()}},
        {{"--tempo", "87"}, {slow()}},
        {{"--unsettled"}, {noise()}},
        {{"--missing"}, {gone()}},
        {{"--hand-set"}, {}},
        {{(ws.music() / "Album B").string(), "--tempo", "90-110"}, {tick()}},
        {{tick(), slow()}, {tick(), slow()}},  // as named
        {{tick(), slow(), "--sort", "path"}, {slow(), tick()}},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        EXPECT_EQ(listed(c.args), c.expected) << label;
    }
    // Dates: the item acquired last comes last (dates are stored to the second).
    ::sleep(1);
    // Forced, because a plain acquire would skip the noise as already acquired and leave its date
    // as it was.
    ASSERT_EQ(ws.kadrel({"acquire", "--force", noise()}).exitCode, 0);
    EXPECT_EQ(listed({"--sort", "date"}).back(), noise());
    // Ranges apply before --tempo: under 90-180 the 87 reads 174.
    EXPECT_EQ(listed({"--tempo", "170-180", "--range", "90-180"}), Keys{slow()});
    // Bounds given the wrong way round are refused, not swapped and not treated as a range that
    // matches nothing.
    EXPECT_EQ(ws.kadrel({"show", "--tempo", "130-120"}).exitCode, 2);
}

// One decimal rule for every number a person types, and one shown tempo: what the table
// shows is what analyze prints and what --tempo matches.
TEST_F(LibraryTest, EveryCommandReadsNumbersAndShowsTempos) {
    using Keys = std::vector<std::string>;
    // Under 20-40 the 87 BPM track is shown as 21.8 (21.75), the 100 as 25.
    EXPECT_EQ(listed({"--range", "20-40", "--tempo", "21.8"}), Keys{slow()});
    // Two halvings bring 87 to 21.75 and 100 to 25, so both tracks lie within these bounds; the
    // tracks at 120 become 30 and stay out.
    EXPECT_EQ(listed({"--range", "20-40", "--tempo", "21.75-25.0"}), (Keys{slow(), tick()}));
    EXPECT_EQ(listed({"--tempo", "86.5-87.5"}), Keys{slow()});
    // The same wording is expected from show, set and config. The inputs are near misses: a
    // decimal comma, a missing digit before or after the point, an exponent, a hexadecimal number
    // and a leading plus.
    const std::string refusal = "is not a decimal number such as 120 or 94.5";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"show", "--tempo", "87,5"},
                                                                                      {"show", "--tempo", ".5-100"},
                                                                                      {"show", "--tempo", "80-1e2"},
                                                                                      {"show", "--range", "90.-180"},
                                                                                      {"set", "87.", slow()},
                                                                                      {"set", "0x64", slow()},
                                                                                      {"config", "range", "+90-180"}}) {
        const RunResult r = ws.kadrel(args);
        // The trace reads the first three arguments, so a command added to this list needs at
        // least three.
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    }

    ASSERT_EQ(ws.kadrel({"config", "range", "90-180"}).exitCode, 0);
    const std::vector<std::string> table = linesWith(ws.kadrel({"show", slow()}).outLines(), slow());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].rfind("174 ", 0), 0u) << table[0];
    const RunResult analyzed = ws.kadrel({"analyze", slow()});
    ASSERT_EQ(analyzed.exitCode, 0) << analyzed.describe();
    // analyze measures the file anew yet has to print the mapped 174, the same number the table
    // shows, and name the 87 that would be stored.
    EXPECT_EQ(analyzed.out.rfind(slow() + ": 174 BPM (", 0), 0u) << analyzed.out;
    EXPECT_NE(analyzed.out.find("; stored as 87, shown in the range 90-180"), std::string::npos) << analyzed.out;
}

TEST_F(LibraryTest, RelativeNamesAreTakenAgainstTheCurrentFolderAndAGoneFileShowsAsMissing) {
    // The first name belongs to a deleted file, so turning a relative name into a key must work
    // without the file being there.
    const RunResult r = inFolder(ws.music(), [&] {
        return ws.kadrel({"show", "Album B/10 Gone.ogg", "Album A/01 Slow.mp3"});
    });
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<std::string> lines = r.outLines();
    // A heading and one line per item, in the order the names were given: the missing file first,
    // then the MP3.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[1].find("missing"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(gone()), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("The Band \u2013 Slow, \"Song\""), std::string::npos) << lines[2];
    // The map returned here is a temporary. The entry is copied into j before the map is
    // destroyed, so j must stay a value and not become a reference.
    const json j = inFolder(ws.music(), [&] { return shown({"Album B/10 Gone.ogg"}); }).at(gone());
    EXPECT_EQ(j["file"], "missing");
    EXPECT_EQ(j["storedTempo"], 120.0);
    EXPECT_EQ(j["settled"], true);
    // The expected form is YYYY-MM-DDTHH:MM:SS+hh:mm, 25 characters: T at index 10, the time from
    // 11 to 18, the sign of the offset at 19 and its colon at 22. Without the T and the offset it
    // has to equal lastAcquireDate, so both fields give the same clock time.
    EXPECT_TRUE(j["lastAcquireDateIso"].get<std::string>().find('T') == 10) << j;
    const std::string iso = j["lastAcquireDateIso"].get<std::string>();
    EXPECT_EQ(iso.substr(0, 10) + " " + iso.substr(11, 8), j["lastAcquireDate"].get<std::string>());
    EXPECT_TRUE(iso.size() == 25 && (iso[19] == '+' || iso[19] == '-') && iso[22] == ':') << iso;
}

// A name that matches no item is said on standard error, fails the command (exit 1)
// and, in JSON, is listed with "inLibrary": false after what was found.
TEST_F(LibraryTest, ANamedItemThatIsNotInTheLibraryFailsShowAndIsMarkedInJson) {
    const std::string nowhere = (ws.music() / "Album C" / "never.flac").string();
    const RunResult text = ws.kadrel({"show", mid(), nowhere});
    EXPECT_EQ(text.exitCode, 1) << text.describe();
    // The whole of standard error is compared, so the message must come once and nothing else may
    // be printed beside it.
    EXPECT_EQ(text.errLines(), std::vector<std::string>{nowhere + ": not in the library"}) << text.err;
    EXPECT_EQ(linesWith(text.outLines(), mid()).size(), 1u) << text.out;

    const RunResult r = ws.kadrel({"show", "--json", mid(), nowhere});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const json items = json::parse(r.out);
    ASSERT_EQ(items.size(), 2u) << r.out;
    EXPECT_EQ(items[0].at("key"), mid());
    // Items that were found carry no inLibrary field, so a reader of the JSON has to treat its
    // absence as found.
    EXPECT_FALSE(items[0].contains("inLibrary")) << items[0];
    EXPECT_EQ(items[1].at("key"), nowhere);
    EXPECT_EQ(items[1].at("inLibrary"), false) << items[1];
    EXPECT_TRUE(items[1].at("storedTempo").is_null()) << items[1];
}

// report writes kadrel-report.html in the current folder unless told otherwise, and
// with -o - the page goes to standard output and no file is made.
TEST_F(LibraryTest, ReportWritesItsDefaultFileOrStandardOutput) {
    // An empty folder of its own, so that the default file name cannot meet another file and the
    // emptiness check at the end means something.
    const fs::path folder = ws.root() / "pages";
    fs::create_directories(folder);
    const RunResult named = inFolder(folder, [&] { return ws.kadrel({"report"}); });
    ASSERT_EQ(named.exitCode, 0) << named.describe();
    EXPECT_EQ(named.outLines(), std::vector<std::string>{"kadrel-report.html: 6 items"}) << named.out;
    const std::string page = readBytes(folder / "kadrel-report.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find(slow()), std::string::npos) << "the page does not list the library";
    // Has to go before the second run; otherwise the check that no file was made would find this
    // page.
    fs::remove(folder / "kadrel-report.html");

    const RunResult out = inFolder(folder, [&] { return ws.kadrel({"report", "-o", "-"}); });
    ASSERT_EQ(out.exitCode, 0) << out.err;
    // The same page but for the second it was made in (a page is too long to print).
    auto withoutTime = [](std::string text) {
        const std::string member = "\"generated\":\"";  // then "YYYY-MM-DD HH:MM:SS"
        const std::size_t at = text.find(member);
        // Cuts the member name and the 20 characters after it: 19 for the date and time and one
        // for the closing quote. A text without the member is returned unchanged, and the
        // comparison then shows the difference.
        return at == std::string::npos ? text : text.erase(at, member.size() + 20);
    };
    EXPECT_TRUE(withoutTime(out.out) == withoutTime(page))
        << "standard output (" << out.out.size() << " bytes) is not the page (" << page.size() << " bytes)";
    EXPECT_TRUE(fs::is_empty(folder)) << "a file was made beside the page on standard output";
}

TEST_F(LibraryTest, CsvRoundTripsThroughACsvReaderAndTheM3uNamesExistingTracks) {
    const fs::path csvFile = ws.root() / "library.csv";
    RunResult r = ws.kadrel({"show", "--format", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    writeBytes(csvFile, r.out);
    // An independent CSV reader does the parsing, so a quoting mistake cannot be hidden by a
    // matching mistake in this test. Opening with newline='' leaves line ends to Python's csv
    // module, as it requires. With -c, the first argument after the script is sys.argv[1].
    const RunResult parsed =
        tool({"python3", "-c",
              "import csv, json, sys\n"
              "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))))",
              csvFile.string()});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.describe();
    std::map<std::string, json> rows;
    for (const json& row : json::parse(parsed.out)) rows[row.at("key").get<std::string>()] = row;
    ASSERT_EQ(rows.size(), everything().size()) << r.out;
    EXPECT_EQ(rows.at(slow())["title"], "Slow, \"Song\"");
    EXPECT_EQ(rows.at(slow())["artist"], "The Band");
    EXPECT_EQ(rows.at(slow())["tempo"], "87");
    EXPECT_EQ(rows.at(mid())["title"], "Mid");  // a key with a comma and quotes survives
    EXPECT_EQ(rows.at(noise())["settled"], "no");
    // A track without a tempo gives an empty cell, not a zero that a spreadsheet would take for a
    // number.
    EXPECT_EQ(rows.at(noise())["tempo"], "");
    EXPECT_EQ(rows.at(gone())["file"], "missing");

    r = ws.kadrel({"show", "--format", "m3u"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<std::string> lines = r.outLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "#EXTM3U");
    std::vector<std::string> paths;
    // Entries come in pairs, an #EXTINF line and then a path. The ++i in the push_back steps over
    // the path, so each pass of the loop starts on an #EXTINF line; the assertion before it keeps
    // a playlist that ends too early from being read past its end.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].rfind("#EXTINF:", 0) == 0) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_NE(lines[i + 1].rfind("#", 0), 0u) << lines[i + 1];
            EXPECT_TRUE(lines[i].rfind("#EXTINF:10,", 0) == 0 || lines[i].rfind("#EXTINF:6,", 0) == 0) << lines[i];
            paths.push_back(lines[++i]);
        } else {
            ADD_FAILURE() << "unexpected line " << lines[i];
        }
    }
    // The noise stays in the playlist although it has no tempo. Only the deleted file is left out,
    // and that is a note on standard error, not a failure: the exit code above is still 0.
    EXPECT_EQ(paths, (std::vector<std::string>{slow(), mid(), other(), noise(), tick()}));
    for (const std::string& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_NE(r.err.find(gone() + ": left out of the playlist"), std::string::npos) << r.err;
}

// show (and its exports), report and prune take a folder by one rule: the items under it
// by whole path components, also once the folder is gone; a folder with no items in the
// library is a miss for that name, said on stderr, and the command exits 1.
TEST_F(LibraryTest, EveryCommandTakesTheItemsUnderAFolderByOneRule) {
    // The folder exists on disk but has no items, which shows that the commands ask the library
    // and not the file system.
    const fs::path empty = ws.music() / "Empty";
    fs::create_directories(empty);
    const std::string page = (ws.root() / "page.html").string();
    const std::vector<std::vector<std::string>> commands = {
        {"show"}, {"show", "--format", "csv"}, {"report", "--output", page}, {"prune", "--dry-run"}};
    // Each command is copied, because the folder is appended to it.
    for (std::vector<std::string> args : commands) {
        args.push_back(empty.string());
        const RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find(empty.string() + ": no items in the library under this folder"), std::string::npos)
            << r.describe();
    }
    // "Album A" is not "Album AB"; a folder that is gone still stands for its items.
    fs::remove_all(ws.music() / "Album B");
    // For each folder, the items it stands for and those of them that prune would remove. All of
    // Album B is deleted by now, so its three items appear in both lists; the files of Album A
    // still exist, so its second list is empty.
    const struct {
        std::string folder;
        std::vector<std::string> items;
        std::vector<std::string> gone;
    } cases[] = {
        {(ws.music() / "Album A").string(), {slow(), mid()}, {}},
        {(ws.music() / "Album B").string(), {noise(), tick(), gone()}, {noise(), tick(), gone()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed({c.folder}), c.items) << c.folder;
        const RunResult reported = ws.kadrel({"report", "--output", page, c.folder});
        EXPECT_EQ(reported.exitCode, 0) << reported.describe();
        // A dry run removes nothing, so the library stays the same for the checks that follow.
        const RunResult pruned = ws.kadrel({"prune", "--dry-run", c.folder});
        EXPECT_EQ(pruned.exitCode, 0) << pruned.describe();
        for (const std::string& item : c.gone) {
            EXPECT_NE(pruned.out.find("would remove " + item + "\n"), std::string::npos) << pruned.describe();
        }
        if (c.gone.empty()) {
            EXPECT_EQ(pruned.out, "no items whose files are gone\n");
        }
    }
}

TEST_F(LibraryTest, PruneRemovesExactlyTheItemsWhoseFilesAreGone) {
    // A hand-set tempo is put in first, so that the end of the test can show that prune leaves
    // such a value and its mark alone.
    ASSERT_EQ(ws.kadrel({"set", "99", slow()}).exitCode, 0);
    const std::map<std::string, StoredItem> before = ws.stored();

    RunResult r = ws.kadrel({"prune", "--dry-run"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "would remove " + gone() + "\nwould remove 1 item whose files are gone\n");
    EXPECT_EQ(ws.stored().size(), before.size());

    // Limited to a folder, prune must not touch the missing file in Album B.
    r = ws.kadrel({"prune", (ws.music() / "Album A").string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "no items whose files are gone\n");

    r = ws.kadrel({"prune"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "removed " + gone() + "\nremoved 1 item whose files are gone\n");
    std::map<std::string, StoredItem> after = ws.stored();
    EXPECT_EQ(after.count(gone()), 0u);
    // One item fewer, the deleted one absent, and a lookup of each remaining key in the earlier
    // map: together these show that exactly this item went.
    ASSERT_EQ(after.size(), before.size() - 1);
    for (const auto& [key, item] : after) {
        EXPECT_EQ(item.tempo, before.at(key).tempo) << key;
        EXPECT_EQ(item.acquired, before.at(key).acquired) << key;
    }
    EXPECT_EQ(shown({"--hand-set"}).count(slow()), 1u);
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

TEST_F(LibraryTest, RelocateMovesExactlyThePrefixedItemsAndRefusesAClash) {
    // Set before the snapshot is taken, so that the comparison after the move also covers a value
    // set by hand.
    ASSERT_EQ(ws.kadrel({"set", "99", slow()}).exitCode, 0);
    const std::map<std::string, json> before = shown();
    const fs::path moved = ws.root() / "moved";
    const std::string fromA = (ws.music() / "Album A").string();
    const std::string toA = (moved / "Album A").string();

    // A clash anywhere moves nothing.
    fs::create_directories(toA);
    // Acquiring this copy creates an item at the very key that mid would move to. Slow has no such
    // clash, yet it has to stay where it is, because a relocation moves either the whole folder or
    // nothing.
    fs::copy_file(mid(), moved / "Album A" / fs::path(mid()).filename());
    ASSERT_EQ(ws.kadrel({"acquire", (moved / "Album A").string()}).exitCode, 0);
    RunResult r = ws.kadrel({"relocate", fromA, toA});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find((moved / "Album A" / fs::path(mid()).filename()).string() +
                         ": an item with this key exists already"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(shown().count(slow()), 1u);
    ASSERT_EQ(ws.kadrel({"prune"}).exitCode, 0);
    // After this the target folder no longer exists on disk, so the relocation below also shows
    // that a target need not exist yet.
    fs::remove_all(moved);
    ASSERT_EQ(ws.kadrel({"prune"}).exitCode, 0);  // forgets the copy and the gone file

    r = ws.kadrel({"relocate", fromA + "/", toA});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find("moved 2 items"), std::string::npos) << r.out;
    const std::map<std::string, json> after = shown();
    for (const std::string& key : {slow(), mid()}) {
        // What follows the old folder begins with its slash, so /01 Slow.mp3 is put behind the new
        // folder. This is worked out here separately, to check the keys the program made.
        const std::string target = toA + key.substr(fromA.size());
        ASSERT_EQ(after.count(target), 1u) << target;
        EXPECT_EQ(after.count(key), 0u) << key;
        for (const char* field : {"storedTempo", "lastAcquireDate", "handSet", "settled"})
            EXPECT_EQ(after.at(target)[field], before.at(key)[field]) << target << " " << field;
    }
    EXPECT_EQ(after.at(toA + "/01 Slow.mp3")["handSet"], true);
    for (const std::string& key : {other(), noise(), tick()})
        EXPECT_EQ(after.count(key), 1u) << key;  // "Album AB" stays
    // Moving a folder into itself is refused as a wrong command, with exit code 2, where a clash
    // with an existing item gives 1.
    EXPECT_EQ(ws.kadrel({"relocate", fromA, fromA + "/sub"}).exitCode, 2);
}

// Every name a user gives, relative or through a link, finds the item its file is keyed
// by, and a relocation target becomes the real path it names.
TEST_F(LibraryTest, RelativeAndLinkedNamesFindTheItemTheFileIsKeyedBy) {
    const fs::path link = ws.root() / "link";
    fs::create_directory_symlink(ws.music(), link);
    const std::size_t count = shown().size();
    // Three ways to the same file: relative to the real folder, through the link as part of the
    // name, and with the link as the current folder.
    for (const auto& [folder, named] :
         std::vector<std::pair<fs::path, std::string>>{{ws.music(), "Album A/01 Slow.mp3"},
                                                       {ws.root(), "link/Album A/01 Slow.mp3"},
                                                       {link, "Album A/01 Slow.mp3"}}) {
        SCOPED_TRACE(named);
        const RunResult r = inFolder(folder, [&] { return ws.kadrel({"set", "130", named}); });
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const std::map<std::string, json> items = shown();
        // An unchanged count shows that the link's path did not become a second item for the same
        // file.
        EXPECT_EQ(items.size(), count);
        EXPECT_EQ(items.at(slow())["storedTempo"], 130.0);
        // Each round has to start from a library without the 130. If it stayed, the next round
        // would find it even if its own set had reached nothing.
        ASSERT_EQ(ws.kadrel({"set", "--clear", slow()}).exitCode, 0);
    }

    // Both names are relative, the source goes through the link and the target does not exist. The
    // items must be found under the real music folder, and their new keys must be full paths below
    // the workspace root.
    RunResult r = inFolder(ws.root(), [&] { return ws.kadrel({"relocate", "link/Album A", "moved/Album A"}); });
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::string moved = (ws.root() / "moved" / "Album A" / fs::path(slow()).filename()).string();
    EXPECT_EQ(shown().count(moved), 1u);
    EXPECT_EQ(shown().size(), count);

    // A folder that holds no item moves nothing, and says so.
    const std::string nowhere = (ws.root() / "no such folder").string();
    r = ws.kadrel({"relocate", nowhere, (ws.root() / "x").string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("no items under " + nowhere), std::string::npos) << r.err;
    EXPECT_EQ(shown().size(), count);
}

TEST_F(LibraryTest, ConfigLocationDecidesWhereTheNextAcquireWritesAndStatusSaysSo) {
    RunResult r = ws.kadrel({"config"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find("location:  " + ws.databaseFolder().string() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("range:     not set"), std::string::npos) << r.out;

    const fs::path elsewhere = ws.root() / "elsewhere";
    // A relative folder is a wrong command and exits with 2. A folder that does not exist and a
    // path that is a file are well formed but cannot be used, and exit with 1.
    for (const auto& [folder, code] : std::vector<std::pair<std::string, int>>{
             {"relative/folder", 2}, {(ws.root() / "no such folder").string(), 1}, {slow(), 1}}) {
        EXPECT_EQ(ws.kadrel({"config", "location", folder}).exitCode, code) << folder;
    }
    fs::create_directories(elsewhere);
    // The trailing slash must not reach the stored setting: the path printed next is expected with
    // a single separator.
    r = ws.kadrel({"config", "location", elsewhere.string() + "/"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find("library database: " + (elsewhere / "QDAT_1.qdb").string()), std::string::npos) << r.out;
    EXPECT_NE(
        linesWith(ws.kadrel({"status"}).outLines(), "database:        " + (elsewhere / "QDAT_1.qdb").string()).size(),
        0u);

    // Changing the location carries no items over. The new database starts empty and holds just
    // the track acquired now, and storedTempos reads whichever database the setting names.
    r = ws.kadrel({"acquire", tick()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(fs::exists(elsewhere / "QDAT_1.qdb"));
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{tick(), 100.0}}));
    r = ws.kadrel({"status"});
    EXPECT_FALSE(linesWith(r.outLines(), "database:        " + (elsewhere / "QDAT_1.qdb").string()).empty()) << r.out;
    EXPECT_FALSE(linesWith(r.outLines(), "tracks:          1").empty()) << r.out;

    r = ws.kadrel({"config", "location", "--default"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find("library database: " + ws.databaseFile().string()), std::string::npos) << r.out;
    // Going back to the default finds the first library complete, with its six items, so nothing
    // was moved or deleted in between.
    EXPECT_EQ(ws.storedTempos().size(), everything().size());
    EXPECT_EQ(ws.kadrel({"config", "location"}).exitCode, 2);
}

TEST_F(LibraryTest, SettledAndConfidenceAreStoredAndRetryUnsettledMeasuresOnlyThoseTracks) {
    std::map<std::string, json> items = shown();
    EXPECT_EQ(items.at(noise())["settled"], false);
    EXPECT_EQ(items.at(slow())["settled"], true);
    // The detector's confidence at the commit: past the settle threshold (30) for a
    // settled track, short of it for noise that never settled.
    EXPECT_GE(items.at(slow())["confidence"].get<double>(), 30.0) << items.at(slow());
    EXPECT_LT(items.at(noise())["confidence"].get<double>(), 30.0) << items.at(noise());

    // The reverse of a plain acquire: the noise is measured again and still does not settle, while
    // the four settled tracks are skipped and the reason is printed with each.
    const RunResult r = ws.kadrel({"acquire", "--retry-unsettled", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), noise() + "  not settled  (").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.outLines(), "(settled before)").size(), 4u) << r.out;
    EXPECT_FALSE(linesWith(r.outLines(), "5 tracks: 0 settled, 1 not settled, 4 skipped, 0 failed").empty()) << r.out;
}

TEST_F(LibraryTest, QuietAcquirePrintsNewFailuresAndTheSummaryOnly) {
    // 4000 bytes of one repeated value have no audio header, so this file fails while the other
    // five are measured. Hence six tracks, one failure and exit code 1. With --force none is
    // skipped.
    writeBytes(ws.music() / "broken.wav", std::string(4000, '\x5A'));
    const RunResult r = ws.kadrel({"acquire", "--quiet", "--force", ws.music().string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.outLines().size(), 1u) << r.out;
    EXPECT_EQ(r.out.rfind("6 tracks: 4 settled, 1 not settled, 0 skipped, 1 failed", 0), 0u) << r.out;
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_EQ(r.errLines()[0].rfind((ws.music() / "broken.wav").string() + ": not an audio file", 0), 0u) << r.err;

    // On a terminal too: no progress bar, no track lines; with nothing new failing,
    // not even the summary.
    fs::remove(ws.music() / "broken.wav");
    // script runs the command on a pseudo-terminal, where kadrel's output goes to a terminal as it
    // would for a person. -e passes on the command's exit code and -q drops script's own messages.
    // Standard error goes to the same terminal, so the empty output covers both streams. The
    // command goes through a shell, hence the quotes around the paths.
    const RunResult tty = runProgram(
        {"script", "-qec", "'" + kadrelProgram() + "' acquire -q --force '" + ws.music().string() + "'", "/dev/null"},
        ws.environment());
    ASSERT_EQ(tty.exitCode, 0) << tty.describe();
    EXPECT_EQ(tty.out, "") << tty.out;
}

// Reads the bytes as they are. A file that cannot be opened gives an empty string, which then
// fails the caller's search.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces a file's bytes with as many that are no audio, in place, and gives it back its
// modification time: whatever only looks at the file takes it for the one acquire
// measured, while anything that opened it would find no tags.
void scramble(const fs::path& file) {
    // The size and the times have to be taken before the write, which changes the modification
    // time.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        // Opening for both reading and writing keeps the file and its length, where opening for
        // writing alone would cut it to nothing first. The inner block closes the stream before
        // the times are set; buffered bytes written later would give the file a new modification
        // time.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(static_cast<std::size_t>(before.st_size), 'z');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
        ASSERT_TRUE(f.good());
    }
    // utimensat expects the access time first and the modification time second. It takes
    // nanoseconds, so the time is put back as exactly as stat reported it.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Listing, exports and the report show the tags acquire stored; they never open the files:
// files whose content is gone since still list with their tags and BPM tag.
TEST_F(LibraryTest, StoredTagsAreListedAndExportedWithoutOpeningTheFiles) {
    const std::string tagged = (ws.music() / "Album C" / "03 Tagged.ogg").string();
    fs::create_directories(ws.music() / "Album C");
    convert(ws.root() / "100.wav", tagged,
            {"-metadata", "artist=Ann", "-metadata", "title=Kick \"Tagged\"", "-metadata", "album=Album C", "-metadata",
             "genre=Jazz", "-metadata", "track=3/12"});
    RunResult r = ws.kadrel({"acquire", "--write-tags", tagged});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    scramble(tagged);
    // The MP3 from the fixture was stored without --write-tags, so its artist and title must come
    // from what the ordinary acquire kept.
    scramble(slow());

    const std::map<std::string, json> items = shown();
    const json& t = items.at(tagged);
    EXPECT_EQ(t["file"], "present");
    EXPECT_EQ(t["artist"], "Ann");
    EXPECT_EQ(t["title"], "Kick \"Tagged\"");
    EXPECT_EQ(t["album"], "Album C");
    EXPECT_EQ(t["genre"], "Jazz");
    // The track number is kept as text, so the total after the slash is not lost.
    EXPECT_EQ(t["trackNumber"], "3/12");
    EXPECT_NEAR(t["duration"].get<double>(), 10.0, 0.05);
    EXPECT_EQ(t["tag"], "100");  // the BPM tag acquire wrote
    EXPECT_EQ(items.at(slow())["title"], "Slow, \"Song\"");
    EXPECT_EQ(items.at(slow())["artist"], "The Band");
    EXPECT_EQ(items.at(other())["artist"], nullptr);  // a file without tags has none to show

    const std::vector<std::string> table = linesWith(ws.kadrel({"show", tagged}).outLines(), tagged);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_NE(table[0].find("Ann \u2013 Kick \"Tagged\""), std::string::npos) << table[0];
    r = ws.kadrel({"show", "--format", "csv", tagged});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // CSV doubles quotes inside a quoted field: Kick "Tagged" becomes "Kick ""Tagged""". The
    // artist has neither comma nor quote and stays bare.
    EXPECT_NE(r.out.find(",Ann,\"Kick \"\"Tagged\"\"\",10.0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",100,present,Album C,Jazz,3/12,"), std::string::npos) << r.out;
    r = ws.kadrel({"show", "--format", "m3u", tagged});
    EXPECT_EQ(r.out, "#EXTM3U\n#EXTINF:10,Ann \u2013 Kick \"Tagged\"\n" + tagged + "\n");
    const fs::path page = ws.root() / "report.html";
    r = ws.kadrel({"report", "-o", page.string(), (ws.music() / "Album C").string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(readText(page).find("Album C,Jazz,3/12"), std::string::npos);  // the row's CSV line

    // sqlite3 reads the stored text as it is.
    const RunResult db =
        tool({"sqlite3", ws.databaseFile().string(),
              "SELECT CAST(value AS TEXT) FROM item_values_readable WHERE attribute_key = 'Kadrel_Track_Number'"
              " AND item_key = '" +
                  tagged + "'"});
    EXPECT_EQ(db.out, "3/12\n") << db.describe();
}

// A changed file is measured again and its tags are read again then; until then the
// library shows what it stored.
// Each tag is compared: one that changed alone is stored anew, and so is the BPM tag.
TEST_F(LibraryTest, ChangedFilesTagsAreReadAgainByAcquire) {
    const std::vector<std::string> base = {"-metadata", "artist=The Band", "-metadata", "title=Mid"};
    // The last change gives the file a BPM tag of 119 while the audio still measures 120, which
    // shows that the tag is stored apart from the tempo and neither overwrites the other.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"title", "Mid (Remix)"}, {"artist", "The Other Band"}, {"album", "B-Sides"}, {"genre", "Dub"}, {"track", "7"},
        {"BPM", "119"},
    };
    EXPECT_EQ(shown({mid()}).at(mid())["title"], "Mid");
    std::vector<std::string> metadata = base;  // each change on top of those before it
    for (const auto& [tag, value] : changes) {
        SCOPED_TRACE(tag);
        metadata.insert(metadata.end(), {"-metadata", tag + "=" + value});
        // The file is made again from the same 120 BPM loop, so the tempo in the output stays the
        // same and the metadata is what differs from round to round.
        convert(ws.root() / "120.wav", mid(), metadata);
        const RunResult r = ws.kadrel({"acquire", ws.music().string()});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(linesWith(r.outLines(), mid() + "  120 BPM  (").size(), 1u) << r.out;  // measured, not skipped
        // Two tags have another name in the JSON, track as trackNumber and BPM as tag. The rest
        // are looked up under the tag's own name.
        const std::map<std::string, std::string> field = {{"track", "trackNumber"}, {"BPM", "tag"}};
        const json item = shown({mid()}).at(mid());
        EXPECT_EQ(item[field.count(tag) ? field.at(tag) : tag], value) << item.dump();
    }
}

// An item stored without tags (here imported from a result line of before they were
// kept) lists without them, and an ordinary acquire reads them in without measuring.
TEST_F(LibraryTest, AnItemStoredWithoutTagsGetsThemFromAPlainAcquire) {
    const std::string fresh = (ws.music() / "Album C" / "04 Fresh.flac").string();
    fs::create_directories(ws.music() / "Album C");
    convert(ws.root() / "100.wav", fresh, {"-metadata", "artist=Cee", "-metadata", "title=Fresh"});
    // With --no-store the result goes to standard output alone and the library gets no item, so
    // the import below is what creates it.
    RunResult r = ws.kadrel({"acquire", "--json", "--no-store", fresh});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    json line = json::parse(r.outLines().at(0));
    ASSERT_TRUE(line.contains("tags")) << line;
    // Taking the tags out of the result line gives an item that has been measured but has no tags.
    // The check before it makes sure there was something to take out.
    line.erase("tags");
    const fs::path results = ws.root() / "old.jsonl";
    writeBytes(results, line.dump() + "\n");
    ASSERT_EQ(ws.kadrel({"import", results.string()}).exitCode, 0);
    EXPECT_EQ(shown({fresh}).at(fresh)["title"], nullptr);

    r = ws.kadrel({"acquire", fresh});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Both lines are expected in one run: the measurement is skipped, yet the file is opened for
    // its tags.
    EXPECT_EQ(linesWith(r.outLines(), fresh + "  100 BPM  (already acquired)").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.outLines(), "track tags read for 1 skipped track stored without them").size(), 1u) << r.out;
    const json j = shown({fresh}).at(fresh);
    EXPECT_EQ(j["title"], "Fresh");
    EXPECT_EQ(j["artist"], "Cee");
    // Once the tags are stored, the extra reading must stop; otherwise each acquire would open
    // these files again.
    r = ws.kadrel({"acquire", fresh});
    EXPECT_TRUE(linesWith(r.outLines(), "track tags read").empty()) << r.out;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A 90 BPM pattern under clicks at 120 reads as 120: the detector's competing peak is
// the true 90, the item is tentative until a person takes the alternative or confirms,
// and the query picks it out.
TEST_F(LibraryTest, ALockOnIsTentativeWithTheTrueTempoAsItsAlternative) {
    // For each file, the tempo of the pattern, the tempo of the clicks laid over it, and the tempo
    // kadrel is expected to show.
    struct LockOn {
        double beat, pulse, read;
    };
    const std::string lock = (ws.music() / "lock 90 as 120.wav").string();
    const std::string lock100 = (ws.music() / "lock 100 as 133.wav").string();
    // Clicks at 400/3, about 133.33, are expected to read as 133, so the second pair covers a
    // click tempo that is no whole number. In both files the clicks run at four thirds of the
    // beat.
    const std::map<std::string, LockOn> locks = {{lock, {90, 120, 120}}, {lock100, {100, 400.0 / 3, 133}}};
    for (const auto& [path, l] : locks) writeLockOn(path, l.beat, l.pulse, 0.3, 30);
    ASSERT_EQ(ws.kadrel({"acquire", lock, lock100}).exitCode, 0);
    std::map<std::string, json> items = shown();
    for (const auto& [path, l] : locks) {
        SCOPED_TRACE(path);
        EXPECT_EQ(items.at(path)["tempo"], l.read);
        EXPECT_EQ(items.at(path)["alternative"], l.beat);
        EXPECT_GE(items.at(path)["alternativeRatio"].get<double>(), 0.5);
        EXPECT_EQ(items.at(path)["tentative"], true);
    }
    EXPECT_EQ(items.at(mid())["tentative"], false);
    // The two terms must both hold, and the result is in path order by number, so "lock 90" comes
    // before "lock 100".
    EXPECT_EQ(listed({"--where", "tentative path:lock"}), (std::vector<std::string>{lock, lock100}));
    const RunResult csv = ws.kadrel({"show", "--format", "csv", lock});
    // The alternative tempo and its ratio are neighbouring columns. The ratio is below 1, so it
    // begins with "0.".
    EXPECT_NE(csv.out.find(",90,0."), std::string::npos) << csv.out;

    // A threshold above its ratio: no longer tentative.
    ASSERT_EQ(ws.kadrel({"config", "tentative", "1"}).exitCode, 0);
    EXPECT_TRUE(listed({"--where", "tentative"}).empty());
    EXPECT_EQ(ws.kadrel({"config", "tentative", "1.5"}).exitCode, 2);
    // The threshold has to be back at its default before the next query, which finds its track by
    // being tentative.
    ASSERT_EQ(ws.kadrel({"config", "tentative", "--clear"}).exitCode, 0);

    // The quotes keep the space inside one term. The other file's name has "100 as", so just the
    // first lock-on is changed, and it takes its alternative of 90.
    RunResult r = ws.kadrel({"set", "--alternative", "--where", "tentative path:\"90 as\""});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    items = shown({lock, mid()});
    EXPECT_EQ(items.at(lock)["tempo"], 90.0);
    EXPECT_EQ(items.at(lock)["handSet"], true);
    EXPECT_EQ(items.at(lock)["tentative"], false);
    // The noise has no competing tempo to take, and the message has to say so instead of storing
    // something.
    r = ws.kadrel({"set", "--alternative", noise()});
    EXPECT_NE(r.describe().find("holds no alternative"), std::string::npos) << r.describe();

    // Confirming accepts the detector's tempo. It sets a mark of its own that the query can find,
    // and the tempo still counts as the detector's.
    ASSERT_EQ(ws.kadrel({"set", "--confirm", mid()}).exitCode, 0);
    EXPECT_EQ(shown({mid()}).at(mid())["confirmed"], true);
    EXPECT_EQ(listed({"--where", "confirmed"}), std::vector<std::string>{mid()});
    EXPECT_EQ(shown({mid()}).at(mid())["handSet"], false);  // a confirmation is no hand-set tempo
}

TEST_F(LibraryTest, EveryListingCommandTakesTheQueryAndRefusesOneThatDoesNotParse) {
    // Text is compared without regard to case, since the stored artist is "The Band". Both
    // conditions must hold: slow at 87 and mid at 120 lie in 80..130, and the other items have no
    // such artist.
    EXPECT_EQ(listed({"--where", "artist:\"the band\" tempo:80..130"}), (std::vector<std::string>{slow(), mid()}));
    // A minus sign excludes what follows it, and the folder given beside the query narrows the
    // result further.
    EXPECT_EQ(listed({"--where", "settled missing -handset", ws.music().string()}), std::vector<std::string>{gone()});
    const fs::path page = ws.root() / "where.html";
    RunResult r = ws.kadrel({"report", "--where", "title:mid", "-o", page.string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_NE(r.out.find(": 1 item"), std::string::npos) << r.out;
    // Doubling by query must reach the one track that matches: mid goes from 120 to 240, within
    // the limit of 400, and slow keeps the detector's value.
    r = ws.kadrel({"set", "--double", "--where", "title:mid"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(shown({mid()}).at(mid())["handSet"], true);
    EXPECT_EQ(shown({slow()}).at(slow())["handSet"], false);
    // The first term is valid and the second is not, so the whole query has to be refused. The
    // position counts from 1: "artist:band " takes 12 characters, which puts the bad term at 13.
    // The three commands must report it in the same words.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"show", "--where", "artist:band tempo:1x0"},
          std::vector<std::string>{"report", "--where", "artist:band tempo:1x0", "-o", page.string()},
          std::vector<std::string>{"set", "--double", "--where", "artist:band tempo:1x0"}}) {
        r = ws.kadrel(command);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_NE(r.err.find("\"tempo:1x0\" (at character 13)"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace e2e
