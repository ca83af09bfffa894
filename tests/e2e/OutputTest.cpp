// What kadrel prints and how: the progress bar on a terminal, names with control
// characters, the commands' help and errors, analyze's JSON on failure, and what it says
// about a registry, a library folder or a database that cannot be used.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

// The tests below look for "120 BPM" on these files, so the first number and those texts must
// change together.
void loop(const fs::path& path) { writeDrumLoop(path, {120, 8, 22050, 1, 16}); }

// Root passes permission checks whatever the mode bits say, so the tests that take rights away
// with chmod need this to be true and skip otherwise. The trial run is needed because the switch
// of user can succeed while that user still cannot start the program: 126 and 127 are the usual
// statuses for a command that cannot be executed or is not found.
bool unprivileged(Workspace& ws) {
    if (!ws.runUnprivileged()) return false;
    const int started = ws.kadrel({"--version"}).exitCode;
    return started != 126 && started != 127;  // setpriv could not run the program
}
constexpr const char* kNoUser = "needs an unprivileged user that can run this build (setpriv and \"nobody\")";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The code points of `s` when it is valid UTF-8, else -1.
long codePoints(const std::string& s) {
    long count = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte in this place, or one from 0xF8 up, gives 0 and ends the count with -1.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second condition catches a character whose last bytes were cut off at the end of the
        // string.
        if (n == 0 || i + n > s.size()) return -1;
        // A cut inside a character followed by more text is caught here: in 0xC3 followed by "."
        // the second byte masks to 0, not 0x80.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
        i += n;
        ++count;
    }
    return count;
}

TEST(OutputTest, ProgressIsDrawnOnTheTerminalWhileTracksGoToAFile) {
    Workspace ws;
    // Long names of two-byte characters, so that the bar must cut them.
    std::string name;
    // Each round adds two characters in four bytes, so the name has 60 characters in 120 bytes:
    // too wide for the 59 columns allowed below. With the digit and ".wav" it is 125 bytes, well
    // within the 255 that Linux file systems commonly allow.
    for (int i = 0; i < 30; ++i) name += "\xc3\xa9\xce\xa9";  // "éΩ"
    for (int i = 0; i < 3; ++i) loop(ws.music() / (name + std::to_string(i) + ".wav"));
    const fs::path log = ws.root() / "log.txt";
    // script runs the command on a pseudo-terminal, where stty sets the width. Only stdout is
    // redirected to the log, so what still reaches the terminal is what kadrel writes elsewhere.
    // With -e script hands on the command's exit status, which the assertion below relies on.
    const std::string command =
        "stty cols 60 rows 20; " + kadrelProgram() + " acquire -j1 " + ws.music().string() + " > " + log.string();
    const RunResult terminal = runProgram({"script", "-q", "-e", "-c", command, "/dev/null"}, ws.environment());
    ASSERT_EQ(terminal.exitCode, 0) << terminal.describe();

    // The file holds the track lines and not a byte of the bar.
    const std::string logged = readBytes(log);
    EXPECT_EQ(linesWith(splitLines(logged), "  120 BPM  ").size(), 3u) << logged;
    EXPECT_FALSE(contains(logged, "\x1b")) << logged;
    EXPECT_FALSE(contains(logged, "ETA")) << logged;

    // The terminal shows the bar, each drawing within 59 columns and cut between characters.
    const std::string shown = terminal.out;
    EXPECT_TRUE(contains(shown, "ETA")) << shown;
    std::size_t drawings = 0;
    // A drawing starts after the three bytes of "\x1b[K", which erases to the end of the line, and
    // runs to the next carriage return or newline.
    for (std::size_t at = shown.find("\x1b[K"); at != std::string::npos; at = shown.find("\x1b[K", at + 1)) {
        const std::size_t end = shown.find_first_of("\r\n", at);
        const std::string drawn = shown.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
        // An erase with nothing after it only clears the bar and is not a drawing to measure.
        if (drawn.empty()) continue;
        ++drawings;
        SCOPED_TRACE(drawn);
        // The two checks belong together: -1 for broken UTF-8 would pass the upper limit, and only
        // the lower one catches it. The limit of 59 is one less than the 60 columns set with stty.
        const long columns = codePoints(drawn);  // every character here takes one column
        EXPECT_GE(columns, 0) << "not valid UTF-8";
        EXPECT_LE(columns, 59);
        EXPECT_TRUE(contains(drawn, "...")) << "the name was not cut";
    }
    // Guards the loop above, which would pass without a check if no drawing were found.
    EXPECT_GT(drawings, 0u) << shown;

    // Without a terminal there is no bar at all.
    const RunResult piped = ws.kadrel({"acquire", "--force", ws.music().string()});
    // Both streams are searched, since a bar on either would carry the escape character that
    // begins its drawings.
    EXPECT_FALSE(contains(piped.out + piped.err, "\x1b")) << piped.describe();
    // The speed counts the music's whole length and the part of it played.
    EXPECT_TRUE(std::regex_search(
        piped.out, std::regex("; \\S+ of music \\([0-9.]+x real time\\), \\S+ of it played \\([0-9.]+x\\)")))
        << piped.out;
}

TEST(OutputTest, ControlCharactersInNamesAreEscapedInEveryTextOutput) {
    Workspace ws;
    // The newline matters as much as the escape character: printed raw, it would break the track's
    // line in two, and the searches for the whole shown name would find no line.
    const fs::path good = ws.music() / "a\x1b[31mred\nline.wav";
    const fs::path bad = ws.music() / "bell\x07.wav";
    loop(good);
    // A run of one letter is no audio, so this file fails while the other is stored; that is why
    // acquire is expected to exit with 1 and still to print one track line.
    writeBytes(bad, std::string(3000, 'Z'));
    // A control byte is shown as \x and two upper-case hex digits: escape is \x1B, newline \x0A,
    // bell \x07.
    const std::string goodShown = (ws.music() / "a\\x1B[31mred\\x0Aline.wav").string();
    const std::string badShown = (ws.music() / "bell\\x07.wav").string();

    const RunResult acquired = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_EQ(acquired.exitCode, 1) << acquired.describe();
    EXPECT_EQ(linesWith(acquired.outLines(), goodShown + "  120 BPM  (").size(), 1u) << acquired.out;
    EXPECT_EQ(linesWith(acquired.errLines(), badShown + ": ").size(), 1u) << acquired.err;

    const RunResult shown = ws.kadrel({"show"});
    EXPECT_EQ(linesWith(shown.outLines(), goodShown).size(), 1u) << shown.out;
    const RunResult missing = ws.kadrel({"show", (ws.music() / "gone\x1b.wav").string()});
    EXPECT_EQ(linesWith(missing.errLines(), "gone\\x1B.wav: not in the library").size(), 1u) << missing.err;
    const RunResult analyzed = ws.kadrel({"analyze", good.string()});
    EXPECT_EQ(linesWith(analyzed.outLines(), goodShown + ": 120 BPM").size(), 1u) << analyzed.out;
    const RunResult analyzedBad = ws.kadrel({"analyze", bad.string()});
    EXPECT_EQ(linesWith(analyzedBad.errLines(), badShown + ": ").size(), 1u) << analyzedBad.err;

    // Newlines cannot be searched for like this, because the output has its own; the counts of
    // whole names above cover them.
    for (const RunResult* r : {&acquired, &shown, &missing, &analyzed, &analyzedBad}) {
        EXPECT_FALSE(contains(r->out + r->err, "\x1b")) << r->describe();
        EXPECT_FALSE(contains(r->out + r->err, "\x07")) << r->describe();
    }
    // JSON carries the exact name.
    const RunResult asJson = ws.kadrel({"show", "--json", good.string()});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.describe();
    // Parsing undoes JSON's own escapes, so this compares the very bytes of the name, control
    // characters included.
    EXPECT_EQ(json::parse(asJson.out).at(0).at("key"), good.string());
}

// A name holding a terminal command (here: set the window title) must reach the
// terminal escaped from every command that names items, not only from acquire and show.
TEST(OutputTest, NamesAreEscapedByTheCommandsThatKeepTheLibrary) {
    Workspace ws;
    // The escape character opens the command and the bell closes it, so the cases below check that
    // neither gets through.
    const std::string title = "\x1b]0;owned\x07";
    // A path as the terminal text rule shows it.
    const auto escaped = [](const fs::path& p) {
        // In a std::regex_replace format only "$" is special, so the backslash is put in as it
        // stands. Plain words such as "fast" plus the title convert to a path on the call, which
        // lets the same helper serve for arguments that are not files.
        return std::regex_replace(std::regex_replace(p.string(), std::regex("\x1b"), "\\x1B"), std::regex("\x07"),
                                  "\\x07");
    };
    const fs::path folder = ws.music() / ("in" + title);
    fs::create_directories(folder);
    const fs::path kept = folder / ("kept" + title + ".wav");
    const fs::path gone = folder / ("gone" + title + ".wav");
    loop(kept);
    loop(gone);
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    // Removed only after acquire has stored it, so that prune has an item whose file is missing.
    fs::remove(gone);
    const fs::path moved = ws.root() / ("moved" + title);

    struct Case {
        std::vector<std::string> args;
        std::string expected;  // a piece of what it prints, as escaped
    };
    // The cases share one library and run in this order. The dry run must leave the missing item
    // for the real prune to remove, and the relocate that goes through comes after the cases that
    // name the kept file, since it moves that item to a new path. Exit statuses are not checked
    // here, because some of these commands are meant to be refused.
    const Case cases[] = {
        {{"set", "150", kept.string()}, escaped(kept) + ": 150 BPM (set by hand"},
        {{"set", "150", (folder / "nowhere").string()}, escaped(folder / "nowhere") + ": not in the library"},
        {{"set", "fast" + title, kept.string()}, "\"" + escaped("fast" + title) + "\" is not a decimal number"},
        {{"set", "--clear", kept.string()}, escaped(kept) + ": cleared"},
        {{"prune", "--dry-run"}, "would remove " + escaped(gone)},
        {{"prune"}, "removed " + escaped(gone)},
        {{"relocate", folder.string(), (folder / "sub").string()}, escaped(folder / "sub") + " lies within"},
        {{"relocate", folder.string(), moved.string()}, escaped(kept) + " -> " + escaped(moved / kept.filename())},
        {{"show", "--format", "tsv" + title}, escaped("tsv" + title)},
        {{"config", "range", "90-180" + title}, escaped("90-180" + title)},
    };
    for (const Case& c : cases) {
        const RunResult r = ws.kadrel(c.args);
        SCOPED_TRACE(c.args.front() + ": " + c.expected);
        // The streams are joined because results and refusals are both covered, and the test does
        // not ask which stream a text goes to.
        EXPECT_TRUE(contains(r.out + r.err, c.expected)) << r.describe();
        EXPECT_FALSE(contains(r.out + r.err, "\x1b")) << r.describe();
        EXPECT_FALSE(contains(r.out + r.err, "\x07")) << r.describe();
    }
}

// Columns of the names below as a terminal gives them: CJK and emoji take two, the
// rest (ASCII, "…", "–") one.
std::size_t columnsOf(const std::string& s) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. For E6 97 A5 that is 6, then 0x197, then 0x65E5, which counts as two columns.
        char32_t code = n == 1 ? c : c & (0x3F >> (n - 1));
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) code = (code << 6) | (s[i + k] & 0x3F);
        // A simple border that suits the names used here: "…" is U+2026 and falls below it, the
        // CJK characters and the emoji lie above. A name with wide or zero-width characters of
        // another kind would need a finer rule.
        columns += code >= 0x2E80 ? 2 : 1;
        i += n;
    }
    return columns;
}

// show on a terminal fits its width: the names are cut by columns with "…" and every
// column starts where the heading's does, whatever the names' characters; a pipe gets
// every name whole.
TEST(OutputTest, ShowFitsTheTerminalAndLinesUpWideNames) {
    Workspace ws;
    const fs::path album = ws.music() / "\xe4\xb8\x93\xe8\xbe\x91 Album With A Long Name For A Folder";  // 专辑
    fs::create_directories(album);
    const fs::path wide =
        album / "01 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\xb5 with a very long title indeed.flac";
    const fs::path plain = album / "02 plain.flac";
    // Kept outside the music folder, so that acquire finds just the two FLAC files and show prints
    // a heading and two lines.
    const fs::path wav = ws.root() / "loop.wav";
    loop(wav);
    // One track has two-column characters in artist and title, the other a single ASCII letter in
    // each. Padding counted in bytes or in characters would therefore start ITEM at different
    // columns.
    convert(wav, wide,
            {"-metadata", "artist=\xe6\xad\x8c\xe6\x89\x8b", "-metadata",
             "title=\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\xad\x8c \xf0\x9f\x8e\xb6 and a long English "
             "title too"});
    convert(wav, plain, {"-metadata", "artist=A", "-metadata", "title=B"});
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    const std::vector<std::string> keys = {wide.string(), plain.string()};

    // The ITEM column of `line`: the key whole, or "…" and the key's end.
    auto itemOf = [&](const std::string& line) -> std::string {
        for (const std::string& key : keys) {
            // The whole key is tried before the cut form, so that an item shown in full is
            // returned as such even when a title further left in the line was cut.
            if (line.size() >= key.size() && line.compare(line.size() - key.size(), key.size(), key) == 0) return key;
            // The last "…" is taken because an earlier column may hold one too. It is three bytes
            // long, so the text after it has line.size() - cut - 3 bytes and must equal the end of
            // the key: after "…plain.flac" the last 10 bytes of the key are compared.
            const std::size_t cut = line.rfind("\u2026");
            if (cut != std::string::npos && key.size() >= line.size() - cut - 3 &&
                key.compare(key.size() - (line.size() - cut - 3), std::string::npos, line, cut + 3) == 0)
                return line.substr(cut);
        }
        return {};
    };
    struct Case {
        std::string setup;  // before kadrel runs in the terminal
        std::size_t columns;
    };
    // The last case sets the terminal to 200 columns but exports COLUMNS=90, and the limit checked
    // is 90: the variable goes before the terminal's own width.
    for (const Case& c : {Case{"stty cols 100 rows 20;", 100}, Case{"stty cols 132 rows 20;", 132},
                          Case{"stty cols 200 rows 20; export COLUMNS=90;", 90}}) {
        SCOPED_TRACE(c.setup);
        const RunResult r = runProgram(
            {"script", "-q", "-e", "-c", c.setup + " " + kadrelProgram() + " show", "/dev/null"}, ws.environment());
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        std::vector<std::string> lines;
        for (std::string line : splitLines(r.out)) {
            // The pseudo-terminal turns each newline into a carriage return and a newline; the
            // return left over would spoil the comparison with the end of the key.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        // The heading and one line for each of the two tracks. It must hold before lines[0] is
        // read as the heading.
        ASSERT_EQ(lines.size(), 3u) << r.out;
        // Measured in columns, not bytes, since the text left of ITEM has a different byte length
        // in each line. The last "ITEM" is used because it heads the last column.
        const std::size_t itemColumn = columnsOf(lines[0].substr(0, lines[0].rfind("ITEM")));
        bool cut = false;
        for (std::size_t n = 1; n < lines.size(); ++n) {
            SCOPED_TRACE(lines[n]);
            EXPECT_LE(columnsOf(lines[n]), c.columns);
            const std::string item = itemOf(lines[n]);
            ASSERT_FALSE(item.empty()) << "no item column";
            EXPECT_EQ(columnsOf(lines[n].substr(0, lines[n].size() - item.size())), itemColumn)
                << "ITEM does not line up";
            cut = cut || item.rfind("\u2026", 0) == 0;
        }
        // Makes sure the width really forced a cut; otherwise the limit above would prove nothing
        // about cutting.
        EXPECT_TRUE(cut) << "nothing was cut to fit";
    }
    const RunResult piped = ws.kadrel({"show"});
    for (const std::string& key : keys) EXPECT_EQ(linesWith(piped.outLines(), key).size(), 1u) << piped.out;
    EXPECT_FALSE(contains(piped.out, "\u2026")) << piped.out;
}

TEST(OutputTest, CommandsHelpAndVersionAnswerForThemselves) {
    Workspace ws;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // a regular expression the output matches
        const char* err;
    };
    // The patterns are searched for, not matched against the whole output, so one without anchors
    // may occur anywhere, while "^$" asks for an empty stream. "[\\s\\S]*" stands where the gap
    // may span lines, which "." does not.
    const Case cases[] = {
        {{"foo"}, 2, "^$", "^kadrel: unknown command \"foo\"; the commands are acquire, .*status.*\n$"},
        {{"help"}, 0, "acquire[\\s\\S]*analyze[\\s\\S]*status", "^$"},
        {{"help", "acquire"}, 0, "--write-tags", "^$"},
        {{"help", "nope"}, 2, "^$", "no command \"nope\""},
        {{"--version"}, 0, "^kadrel [0-9]+\\.[0-9]+\\.[0-9]+\n$", "^$"},
        {{"status", "--help"}, 0, "track count", "^$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const RunResult r = ws.kadrel(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.describe();
        EXPECT_TRUE(std::regex_search(r.out, std::regex(c.out))) << r.out;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << r.err;
    }
    // The status help promises nothing status does not print.
    EXPECT_FALSE(contains(ws.kadrel({"status", "--help"}).out, "size"));
}

// A command that stops says so on one line, "kadrel: REASON" or in the name of the
// command ("kadrel config range: REASON"), whether the stop comes from an option's
// text while parsing or from the command itself, and exits with the status the
// failure means: 2 for the command line, 1 for what could not be done.
TEST(OutputTest, EveryStopIsOneLineInTheCommandsNameWithTheStatusItMeans) {
    Workspace ws;
    // Nothing is created at this path, so where an option is refused, the message shows that the
    // option was judged before the missing path was complained about.
    const std::string gone = (ws.root() / "gone").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // The values sit close to the border of what is allowed: of three shards the numbers are 0, 1
    // and 2, so 3/3 is one too far, and 50-40 has its ends the wrong way round. A missing folder
    // does not mean the same status everywhere: "config watch add" exits with 1, "watch" with 2.
    const Case cases[] = {
        {{"acquire", "--write-tags", "--range", "abc", gone},
         2,
         "kadrel acquire: --range abc: a range is written LO-HI, e.g. 90-180\n"},
        {{"acquire", "--shard", "3/3", gone}, 2, "kadrel acquire: --shard 3/3: shards are numbered 0 to 2\n"},
        {{"acquire", "--null", gone}, 2, "kadrel: --null goes with --from-list or --list-only\n"},
        {{"acquire", "--key", "K", gone, gone},
         2,
         "kadrel: --key names the item of a single file; 2 paths were given\n"},
        {{"show", "--tempo", "130-120"},
         2,
         "kadrel show: --tempo 130-120: give LO-HI with LO not above HI, e.g. 120-128 or 94.5-100, or one tempo\n"},
        {{"show", "--where", "tempo:"},
         2,
         "kadrel show: --where: \"tempo:\" (at character 1): give a tempo, a range A..B, a comparison such as >=140, "
         "or ~N\n"},
        {{"analyze", "--plot", "-", gone}, 2, "kadrel: --plot needs a file to write the page to\n"},
        {{"set", "--double", "--half", gone},
         2,
         "kadrel set: give one of --double, --half, --alternative and --clear\n"},
        {{"config", "range", "50-40"},
         2,
         "kadrel config range: 50-40: a range is one octave: HI must be twice LO (e.g. 85-170 or 90-180)\n"},
        {{"config", "watch", "add", gone}, 1, "kadrel config watch: " + gone + ": not a folder\n"},
        {{"config", "colour"},
         2,
         "kadrel config: unknown setting \"colour\" (settings: location, range, tentative, ignore, watch)\n"},
        {{"relocate", gone, gone + "/in"},
         2,
         "kadrel relocate: " + gone + "/in lies within " + gone + "; give two separate folders\n"},
        {{"watch", gone}, 2, "kadrel watch: " + gone + ": not a folder that can be watched\n"},
        {{"help", "nope"},
         2,
         "kadrel: there is no command \"nope\"; the commands are acquire, import, show, set, config, prune, relocate, "
         "analyze, report, watch, serve, register, unregister, status, help\n"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        const RunResult r = ws.kadrel(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.describe();
        // The whole text is compared, so a change of wording has to be made here as well. The
        // "help nope" case lists the commands in order and changes whenever one is added, removed
        // or moved.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // A refused command must not leave a new library database behind.
    EXPECT_FALSE(fs::exists(ws.databaseFile()));
}

TEST(OutputTest, AnalyzeJsonReportsAFailureAsAnObject) {
    Workspace ws;
    writeBytes(ws.music() / "garbage.wav", std::string(3000, 'Z'));
    writeBytes(ws.music() / "empty.mp3", "");
    // Three different failures: a file that does not exist, one with bytes that are no audio, and
    // one with no bytes at all.
    for (const fs::path& file : {ws.music() / "missing.wav", ws.music() / "garbage.wav", ws.music() / "empty.mp3"}) {
        SCOPED_TRACE(file.string());
        const RunResult r = ws.kadrel({"analyze", "--json", file.string()});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        // With --json the failure goes to stdout as one line and stderr stays empty, so a caller
        // can parse stdout in either case and still tell the failure by the exit status.
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.outLines().size(), 1u) << r.out;
        const json j = json::parse(r.out);
        EXPECT_EQ(j.at("file"), file.string());
        EXPECT_EQ(j.at("status"), "failed");
        EXPECT_FALSE(j.at("error").get<std::string>().empty());
    }
}

TEST(OutputTest, ADamagedRegistryIsNamedAndCanBeMovedAside) {
    Workspace ws;
    ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
    // The registry is made first and then overwritten as a whole, so the file exists but cannot be
    // read as one.
    writeBytes(ws.registryFile(), std::string(5000, '\x5A'));
    // The commands run one after another on the same file. The later ones must still find it
    // damaged, so an earlier one may not quietly replace it.
    for (const char* command : {"register", "unregister", "status"}) {
        SCOPED_TRACE(command);
        const RunResult r = ws.kadrel({command});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_TRUE(contains(r.err, ws.registryFile().string() + ": the file is damaged")) << r.err;
        EXPECT_TRUE(contains(r.err, "move " + ws.registryFile().string() + " aside")) << r.err;
        EXPECT_TRUE(contains(r.err, "`kadrel register`")) << r.err;
    }
    // Does what the message advises: once the damaged file is out of the way, register starts a
    // new one and status works again.
    fs::rename(ws.registryFile(), ws.registryFile().string() + ".damaged");
    const RunResult fresh = ws.kadrel({"register"});
    EXPECT_EQ(fresh.exitCode, 0) << fresh.describe();
    const RunResult status = ws.kadrel({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.describe();
    EXPECT_EQ(linesWith(status.outLines(), "catalogue:").size(), 1u) << status.out;
}

TEST(OutputTest, StatusSaysWhichDatabaseIsInUseAndWhereItsLocationComesFrom) {
    Workspace ws;
    const RunResult before = ws.kadrel({"status"});
    ASSERT_EQ(before.exitCode, 0) << before.describe();
    // "not created yet" is expected because no acquire has run in this workspace, and asking for
    // the status must not make the database.
    EXPECT_EQ(
        linesWith(before.outLines(), "database:        " + ws.databaseFile().string() + " (not created yet)").size(),
        1u)
        << before.out;
    EXPECT_EQ(linesWith(before.outLines(), "location:        the default; the first acquire saves").size(), 1u)
        << before.out;
    // Asking did not save anything: another data folder still moves the library.
    EXPECT_TRUE(linesWith(ws.kadrel({"status"}).outLines(), "saved").empty());

    loop(ws.music() / "a.wav");
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    // From now on the saved setting holds, whatever XDG_DATA_HOME says.
    std::vector<std::string> env = ws.environment();
    // Only this copy of the environment changes. ws.databaseFile() still names the first place,
    // which is what the database line is compared with below. The run goes through runProgram so
    // that the changed copy is used.
    for (std::string& e : env)
        if (e.rfind("XDG_DATA_HOME=", 0) == 0) e = "XDG_DATA_HOME=" + (ws.root() / "other").string();
    const RunResult after = runProgram({kadrelProgram(), "status"}, env);
    ASSERT_EQ(after.exitCode, 0) << after.describe();
    EXPECT_EQ(linesWith(after.outLines(), "database:        " + ws.databaseFile().string()).size(), 1u) << after.out;
    EXPECT_EQ(linesWith(after.outLines(), "location:        the saved \"Location\" setting").size(), 1u) << after.out;
    EXPECT_EQ(linesWith(after.outLines(), "tracks:          1").size(), 1u) << after.out;
}

TEST(OutputTest, ALibraryThatCannotBeReachedIsReportedAsSuch) {
    {
        SCOPED_TRACE("unreadable library folder");
        Workspace ws;
        // GTEST_SKIP returns from the whole test, so the second block is left out too.
        if (!unprivileged(ws)) GTEST_SKIP() << kNoUser;
        loop(ws.music() / "a.wav");
        ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
        ::chmod(ws.databaseFolder().c_str(), 0);
        // With mode 0 the folder cannot be entered, so the database inside cannot even be looked
        // up. The three calls cover the whole list, a single item and the status.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"show"}, {"show", (ws.music() / "a.wav").string()}, {"status"}}) {
            SCOPED_TRACE(args.size());
            const RunResult r = ws.kadrel(args);
            EXPECT_EQ(r.exitCode, 1) << r.describe();
            EXPECT_EQ(linesWith(r.errLines(), "cannot reach the library database " + ws.databaseFile().string() +
                                                  ": Permission denied")
                          .size(),
                      1u)
                << r.describe();
            // A file that cannot be looked up must not be taken for one that is absent: the user
            // would be told the library is empty while it is merely out of reach.
            EXPECT_FALSE(contains(r.out, "holds no tempos") || contains(r.out, "not created")) << r.out;
        }
        ::chmod(ws.databaseFolder().c_str(), 0755);
    }
    {
        SCOPED_TRACE("read-only data folder");
        Workspace ws;
        if (!unprivileged(ws)) GTEST_SKIP() << kNoUser;
        loop(ws.music() / "a.wav");
        ws.kadrel({"--version"});
        ::chmod(ws.dataHome().c_str(), 0555);
        // Mode 0555 lets the folder be read and entered but nothing be created in it, so the
        // library folder cannot be made. The mode is put back right after this run, ahead of the
        // checks.
        const RunResult r = ws.kadrel({"acquire", ws.music().string()});
        ::chmod(ws.dataHome().c_str(), 0755);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_TRUE(
            contains(r.err, "cannot make the library folder " + ws.databaseFolder().string() + ": Permission denied"))
            << r.err;
    }
}

TEST(OutputTest, AFailedCommitSaysWhy) {
    Workspace ws;
    loop(ws.music() / "a.wav");
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    // Another program's change: the tempo attribute now claims to hold dates.
    const RunResult edit = runProgram(
        {"sqlite3", ws.databaseFile().string(), "UPDATE attributes SET type_code = 4 WHERE display_name = 'Tempo'"},
        ws.environment());
    ASSERT_EQ(edit.exitCode, 0) << edit.describe();
    // The track is stored already; --force has it done again, so that the commit meets the changed
    // attribute.
    const RunResult r = ws.kadrel({"acquire", "--force", ws.music().string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // 4 is the code the edit above wrote, 5 the one kadrel expects for a tempo. The message has to
    // name the track, the database and both codes.
    EXPECT_EQ(linesWith(r.errLines(), (ws.music() / "a.wav").string() + ": the library database " +
                                          ws.databaseFile().string() +
                                          " keeps the attribute \"Tempo\" with type code 4, not 5")
                  .size(),
              1u)
        << r.err;
}

TEST(OutputTest, ALibraryLockedByAnotherProgramStopsTheBatchAfterTheFirstTimeout) {
    Workspace ws;
    loop(ws.music() / "first.wav");
    // Creates the database, so that the other program has a file to lock. The new tracks go into a
    // folder of their own, which keeps first.wav out of the later runs.
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    fs::create_directories(ws.music() / "new");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) loop(ws.music() / "new" / name);

    {
        // Another program holds the write lock until it is stopped.
        BackgroundRun holder(
            {"sh", "-c",
             "(echo 'BEGIN IMMEDIATE;'; echo 'SELECT 42;'; sleep 120) | sqlite3 " + ws.databaseFile().string()},
            ws.environment());
        // sqlite3 works through its input in order, so once 42 arrives it has been through BEGIN
        // IMMEDIATE, and acquire cannot start too early. The sleep keeps the input open; at its
        // end sqlite3 would exit and drop the lock.
        ASSERT_EQ(holder.readLine().value_or(""), "42");
        // One job at a time makes a.wav the track that meets the lock, with b.wav and c.wav still
        // to come. A lock wait of 0 lets the run give up instead of keeping the tracks pending.
        const RunResult r = ws.kadrel({"acquire", "-j", "1", "--lock-wait", "0", (ws.music() / "new").string()});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(
            linesWith(r.errLines(), (ws.music() / "new" / "a.wav").string() +
                                        ": not stored: the library is locked by another program (sqlite3, process ")
                .size(),
            1u)
            << r.err;
        EXPECT_EQ(linesWith(r.errLines(), "once that program (sqlite3, process ").size(), 1u) << r.err;
        // Three tracks were given and one failed on the lock, which leaves the 2 named here.
        EXPECT_EQ(linesWith(r.errLines(),
                            "kadrel: stopped: the library database " + ws.databaseFile().string() +
                                " is locked by another program; 2 tracks were not tried. Run the same command again")
                      .size(),
                  1u)
            << r.err;
        EXPECT_TRUE(linesWith(r.errLines(), "b.wav").empty()) << r.err;
        // The summary counts only what was tried: 1 track, not 3.
        EXPECT_EQ(linesWith(r.outLines(), "1 track: 0 settled, 0 not settled, 0 skipped, 1 failed").size(), 1u)
            << r.out;
    }
    // Once the other program is done, the same command finishes the job.
    const RunResult again = ws.kadrel({"acquire", "-j", "1", (ws.music() / "new").string()});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    // first.wav and the three new ones: the stopped run has neither lost a track nor stored one
    // twice.
    EXPECT_EQ(ws.storedTempos().size(), 4u);
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

// Another program holds the write lock longer than one wait of the store (a long import,
// a sqlite3 shell): acquire says whom it waits for, keeps the tracks pending, and stores
// every one once the lock is let go.
TEST(OutputTest, TracksStayPendingWhileAnotherProgramHoldsTheLibraryLocked) {
    Workspace ws;
    loop(ws.music() / "first.wav");
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    fs::create_directories(ws.music() / "new");
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) loop(ws.music() / "new" / name);
    const fs::path release = ws.root() / "release";
    // The FIFO has to exist before the holder starts: cat would otherwise fail at once and COMMIT
    // would follow without a wait. Opening it for reading blocks until a writer opens the other
    // end.
    ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);

    // The lock is held until the test opens and closes the FIFO.
    BackgroundRun holder({"sh", "-c",
                          "{ echo 'BEGIN IMMEDIATE;'; echo 'SELECT 42;'; cat " + release.string() +
                              " >/dev/null; echo 'COMMIT;'; } | sqlite3 " + ws.databaseFile().string()},
                         ws.environment());
    ASSERT_EQ(holder.readLine().value_or(""), "42");
    // Started in the background, because the test has to let go of the lock while kadrel is still
    // waiting for it.
    auto run = ws.startKadrel({"acquire", "-j", "1", (ws.music() / "new").string()});
    // The lock is let go only after this message has been seen, which proves that kadrel really
    // met it. The run->wait() in the failure text is evaluated only if the assertion fails.
    ASSERT_TRUE(run->awaitError("kadrel: waiting: the library database " + ws.databaseFile().string() +
                                " is locked by another program (sqlite3, process "))
        << run->wait().describe();
    ::close(::open(release.c_str(), O_WRONLY | O_CLOEXEC));
    // Closing the FIFO gives cat its end of input, so COMMIT is sent and sqlite3 finishes. Exit
    // status 0 shows that it ended by itself.
    EXPECT_EQ(holder.wait().exitCode, 0);

    const RunResult r = run->wait();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    // Unlike the run with --lock-wait 0 above, no track is counted as failed: waiting on the lock
    // costs time but no result.
    EXPECT_EQ(linesWith(r.outLines(), "3 tracks: 3 settled, 0 not settled, 0 skipped, 0 failed").size(), 1u) << r.out;
    EXPECT_TRUE(linesWith(r.errLines(), "not stored").empty()) << r.err;
    // The three new tracks and first.wav from the start.
    EXPECT_EQ(ws.storedTempos().size(), 4u);
}

}  // namespace
}  // namespace e2e
