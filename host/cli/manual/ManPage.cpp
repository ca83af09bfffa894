#include "host/cli/manual/ManPage.h"

#include "host/cli/library/Failure.h"

namespace kadrel {
namespace {

constexpr const char* kDescription = R"(.SH DESCRIPTION
.B kadrel
measures the tempo of the tracks of a music library the way a media\-library host
does: it decodes each audio file, plays it through the Kadrel tempo filter module,
and lets the module store the track's \(lqTempo\(rq and \(lqLast_Acquire_Date\(rq in
the library's metadata database.
The other commands show, export, correct and look after what is stored.
.PP
The module is registered for the user on the first run that needs it.
A track whose file has not changed since it was measured is not measured again.
)";

constexpr const char* kFiles = R"(.SH FILES
.TP
.I $XDG_CONFIG_HOME/kadrel/registry.db
The per\-user registry (default
.IR ~/.config/kadrel/registry.db ):
the module's registration, the plug\-in catalogue, the library's \(lqLocation\(rq
setting and kadrel's own settings.
.TP
.I $XDG_DATA_HOME/Norvik/Lorvane/QDAT_1.qdb
The library database (default
.IR ~/.local/share/Norvik/Lorvane/QDAT_1.qdb ),
an SQLite file, in the folder the \(lqLocation\(rq setting names
.RB ( "kadrel config location" ).
.TP
.I lib/kadrel/
Beside the program's own folder: the module
.IR Kadrel.ax ,
its texts
.IR Kadrel.CRL ,
the support library, and the FFmpeg and TagLib libraries that are loaded only when a
run needs them.
)";

constexpr const char* kEnvironment = R"(.SH ENVIRONMENT
.TP
.B XDG_CONFIG_HOME
Where the registry lives (default
.IR ~/.config ).
.TP
.B XDG_DATA_HOME
Where a new library database goes when no location is set (default
.IR ~/.local/share ).
.TP
.B HOME
The base of both defaults.
.TP
.B KADREL_CHART_JS
A Chart.js file for the report and plot pages, in place of the one the package
libjs\-chart.js installs.
)";

constexpr const char* kExamples = R"(.SH EXAMPLES
Measure a whole music library, four tracks at a time, and write the settled tempos
into the files' own tags:
.PP
.RS
.B kadrel acquire \-\-jobs 4 \-\-write\-tags ~/Music
.RE
.PP
List the tracks from 120 to 128 BPM as a playlist:
.PP
.RS
.B kadrel show \-\-tempo 120\-128 \-\-format m3u ~/Music > club.m3u8
.RE
.PP
Correct a tempo the detector found at half speed:
.PP
.RS
.B kadrel set \-\-double ~/Music/track.flac
.RE
.PP
Measure one file without storing anything, with every estimate:
.PP
.RS
.B kadrel analyze \-\-trace track.wav
.RE
)";

constexpr const char* kSeeAlso = R"(.SH SEE ALSO
.BR sqlite3 (1),
.BR ffmpeg (1)
.PP
The README and docs/ in
.IR /usr/share/doc/kadrel/ .
)";

std::string exitStatus() {
    return ".SH \"EXIT STATUS\"\n.TP\n.B " + std::to_string(kExitOk) +
           "\nEverything asked for was done; for \\fBacquire\\fR also when the only failures were files known bad "
           "from earlier runs (unchanged since they failed), and for \\fBwatch\\fR when SIGINT or SIGTERM stopped "
           "it.\n.TP\n.B " +
           std::to_string(kExitFailed) +
           "\nA track, a file or the library could not be handled; the others were, and each failure was named on "
           "standard error. For \\fBacquire\\fR: a track or folder failed anew.\n.TP\n.B " +
           std::to_string(kExitUsage) + "\nThe command line was wrong; nothing was done.\n" +
           ".TP\n.B 130\\fR, \\fB143\n\\fBacquire\\fR was stopped by SIGINT or SIGTERM (128 and the signal's number) "
           "once the tracks under way were done; the same command resumes it.\n";
}

std::string optionTerm(const CliOptionInfo& option) {
    std::string term;
    for (const std::string& name : option.names) term += (term.empty() ? "\\fB" : ", \\fB") + roffText(name) + "\\fR";
    if (!option.words.empty()) {
        std::string words;
        for (const std::string& word : option.words) words += (words.empty() ? "" : "|") + roffText(word);
        term += " \\fI" + words + "\\fR";
    } else if (!option.value.empty()) {
        term += " \\fI" + roffText(option.value) + "\\fR";
    }
    return term;
}

std::string argumentUsage(const CliArgumentInfo& argument) {
    const std::string name = "\\fI" + roffText(argument.name) + "\\fR" + (argument.repeated ? "..." : "");
    return argument.required ? name : "[" + name + "]";
}

std::string commandSection(const std::string& program, const CliCommandInfo& command) {
    std::string usage = "\\fB" + roffText(program + " " + command.name) + "\\fR";
    if (!command.options.empty()) usage += " [\\fIOPTIONS\\fR]";
    for (const CliArgumentInfo& argument : command.arguments) usage += " " + argumentUsage(argument);
    std::string page =
        ".SS \"" + roffText(program + " " + command.name) + "\"\n" + usage + "\n.PP\n" + roffText(command.help) + ".\n";
    for (const CliArgumentInfo& argument : command.arguments)
        page += ".TP\n\\fI" + roffText(argument.name) + "\\fR\n" + roffText(argument.help) + "\n";
    for (const CliOptionInfo& option : command.options)
        page += ".TP\n" + optionTerm(option) + "\n" + roffText(option.help) + "\n";
    return page;
}

std::string synopsis(const CliInfo& cli) {
    std::string page = ".SH SYNOPSIS\n";
    for (const CliCommandInfo& command : cli.commands) {
        page += ".B " + roffText(cli.name) + "\n.B " + roffText(command.name) + "\n";
        if (!command.options.empty()) page += ".RI [ OPTIONS ]\n";
        for (const CliArgumentInfo& argument : command.arguments) page += argumentUsage(argument) + "\n";
        page += ".br\n";
    }
    return page;
}

// "kadrel: what it does" gives the page's one-line summary.
std::string summary(const CliInfo& cli) {
    const std::string prefix = cli.name + ": ";
    return cli.help.starts_with(prefix) ? cli.help.substr(prefix.size()) : cli.help;
}

}  // namespace

std::string roffText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string manPage(const CliInfo& cli, const std::string& version) {
    std::string page = ".TH KADREL 1 \"\" \"" + roffText(cli.name + " " + version) + "\" \"User Commands\"\n";
    page += ".SH NAME\n" + roffText(cli.name) + " \\- " + roffText(summary(cli)) + "\n";
    page += synopsis(cli);
    page += kDescription;
    page += ".SH OPTIONS\n";
    for (const CliOptionInfo& option : cli.options)
        page += ".TP\n" + optionTerm(option) + "\n" + roffText(option.help) + "\n";
    page += ".SH COMMANDS\n";
    for (const CliCommandInfo& command : cli.commands) page += commandSection(cli.name, command);
    page += kFiles;
    page += kEnvironment;
    page += exitStatus();
    page += kExamples;
    page += kSeeAlso;
    return page;
}

}  // namespace kadrel
