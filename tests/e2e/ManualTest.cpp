// The man page and the bash completion as a user meets them, against what
// `kadrel help` prints: one table makes all three.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

// A file that cannot be opened gives an empty string and no error, so a missing page shows up as
// sections that were not found.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names listed under `heading` in CLI11's help: the first word of each line
// that starts with two spaces, up to the next blank line.
std::vector<std::string> helpSection(const std::string& help, const std::string& heading) {
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string& line : splitLines(help)) {
        // The heading line is not itself a name, and an empty line ends the section even when
        // indented text follows. Lines indented deeper than two spaces are continued descriptions
        // and are passed over. In "  -j,--jobs INT" the first space from position 2 on is at 11,
        // so 9 characters are taken: "-j,--jobs".
        if (line == heading)
            inside = true;
        else if (line.empty())
            inside = false;
        else if (inside && line.starts_with("  ") && line[2] != ' ')
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The part of the page that describes one command: from its heading to the next.
std::string commandPart(const std::string& page, const std::string& command) {
    // The closing quote and the newline are part of the search, so that a longer heading beginning
    // with the same words does not match.
    const std::size_t start = page.find(".SS \"kadrel " + command + "\"\n");
    if (start == std::string::npos) return {};
    // ".S" at a line start covers both .SS and .SH, so the last command's part stops at the next
    // section instead of running on into it.
    const std::size_t end = page.find("\n.S", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The test looks for hyphens the way roff writes a literal minus: "--dry-run" becomes
// "\-\-dry\-run".
std::string roffName(std::string name) {
    std::string out;
    for (const char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(ManualTest, ManPageDescribesEveryCommandAndOptionOfTheHelp) {
    Workspace ws;
    const std::string page = readText(KADREL_MAN_PAGE);
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS", ".SH FILES",
                                ".SH ENVIRONMENT", ".SH \"EXIT STATUS\"", ".SH EXAMPLES"})
        EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    const RunResult help = ws.kadrel({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.describe();
    const std::vector<std::string> commands = helpSection(help.out, "Subcommands:");
    // Without this floor, a help layout in which helpSection finds no names would let the loop
    // below pass without checking anything.
    ASSERT_GT(commands.size(), 10u) << help.out;
    for (const std::string& command : commands) {
        const std::string part = commandPart(page, command);
        ASSERT_FALSE(part.empty()) << command;
        const RunResult own = ws.kadrel({"help", command});
        for (std::string names : helpSection(own.out, "Options:")) {
            if (names == "-h,--help" || names == "--help-all") continue;
            // Turns "-j,--jobs" into "-j --jobs", which the stream splits at the blank, so that
            // both spellings are looked for. The closing \fR in the search keeps "--no" from being
            // satisfied by "--no-store".
            for (std::size_t comma; (comma = names.find(',')) != std::string::npos;) names[comma] = ' ';
            std::istringstream each(names);
            for (std::string name; each >> name;)
                EXPECT_NE(part.find("\\fB" + roffName(name) + "\\fR"), std::string::npos) << command << " " << name;
        }
    }
}

// man(1) renders the page without a complaint.
TEST(ManualTest, ManPageRendersWithoutWarnings) {
    if (runProgram({"sh", "-c", "command -v man"}, {"PATH=/usr/bin:/bin"}).exitCode != 0)
        GTEST_SKIP() << "man is not installed (scripts/setup --tests installs it)";
    // The warnings go to stderr, hence the check that it is empty besides the exit code. Width and
    // locale are fixed so that the rendered text does not depend on who runs the test.
    const RunResult r =
        runProgram({"man", "--warnings", "-l", KADREL_MAN_PAGE}, {"PATH=/usr/bin:/bin", "MANWIDTH=80", "LANG=C.UTF-8"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.err, "") << r.describe();
    EXPECT_NE(r.out.find("kadrel acquire"), std::string::npos) << r.describe();
}

// What bash offers for the words typed so far (the last one being completed), in a
// folder holding two audio files.
std::vector<std::string> complete(const Workspace& ws, const std::vector<std::string>& words) {
    // The second "bash" becomes $0, the completion script $1 and the folder $2; after the shift
    // only the typed words are left. For "kadrel acq" $# is 2, so COMP_CWORD is 1, the last word.
    // Passing the words as arguments keeps blanks and empty words intact.
    std::vector<std::string> argv = {"bash",
                                     "--norc",
                                     "-c",
                                     "source \"$1\" && cd \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
                                     "COMP_CWORD=$(($# - 1)) && _kadrel && printf '%s\\n' \"${COMPREPLY[@]}\"",
                                     "bash",
                                     KADREL_BASH_COMPLETION,
                                     ws.music().string()};
    argv.insert(argv.end(), words.begin(), words.end());
    const RunResult r = runProgram(argv, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    return splitLines(r.out);
}

TEST(ManualTest, CompletionOffersCommandsOptionsTheirWordsAndFiles) {
    Workspace ws;
    fs::create_directories(ws.music());
    // One byte is no playable audio, so an offer cannot depend on the content. The blank in the
    // name shows whether a file stays one entry.
    std::ofstream(ws.music() / "track one.wav").put('x');
    std::ofstream(ws.music() / "other.flac").put('x');
    using Words = std::vector<std::string>;
    struct Case {
        Words typed, offered;
    };
    // An empty last word stands for a cursor after a blank, where everything that fits the place
    // is offered. In the "--jobs" case the 2 is the option's value, so the next word is completed
    // as a file.
    const Case cases[] = {
        {{"kadrel", "acq"}, {"acquire"}},
        {{"kadrel", "re"}, {"relocate", "report", "register"}},
        {{"kadrel", "--v"}, {"--version"}},
        {{"kadrel", "acquire", "--whole"}, {"--whole-tracks"}},
        {{"kadrel", "acquire", "-q", "--no-"}, {"--no-store"}},
        {{"kadrel", "show", "--format", "c"}, {"csv"}},
        {{"kadrel", "show", "--sort", ""}, {"tempo", "path", "date"}},
        {{"kadrel", "config", ""}, {"location", "range", "tentative", "ignore", "watch"}},
        {{"kadrel", "config", "location", "tr"}, {"track one.wav"}},
        {{"kadrel", "help", "an"}, {"analyze"}},
        {{"kadrel", "acquire", "--jobs", "2", "tr"}, {"track one.wav"}},
        {{"kadrel", "analyze", "o"}, {"other.flac"}},
    };
    for (const Case& c : cases) {
        Words offered = complete(ws, c.typed);
        Words wanted = c.offered;
        // Sorting both sides leaves the order of the offers open, but a missing, extra or repeated
        // one still fails.
        std::sort(offered.begin(), offered.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(offered, wanted) << c.typed.back();
    }
}

}  // namespace
}  // namespace e2e
