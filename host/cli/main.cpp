// kadrel: acquires the tempo of the tracks of a music library through the Kadrel
// plug-in, the way a media-library host does, and shows what the library holds.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "host/cli/command/Commands.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/play/SampleFramesOption.h"
#include "host/cli/output/TerminalText.h"

namespace {

using namespace kadrel;

// The command names, for messages.
std::string commandList(const CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// `kadrel help [COMMAND]`: the program's help, or the command's.
int printHelp(CLI::App& app, const std::string& command) {
    if (command.empty()) {
        // help() would describe the command just run, which is `help` itself.
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return ExitOk;
    }
    for (CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == command) {
            std::fputs(sub->help().c_str(), stdout);
            return ExitOk;
        }
    std::fprintf(stderr, "kadrel: there is no command \"%s\"; the commands are %s\n", printable(command).c_str(),
                 commandList(app).c_str());
    return ExitUsage;
}

// A first argument that is neither an option nor a command, named as such (the parser
// would only say that a command is missing).
bool unknownCommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return false;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == argv[1]) return false;
    std::fprintf(stderr, "kadrel: unknown command \"%s\"; the commands are %s (see kadrel help)\n",
                 printable(argv[1]).c_str(), commandList(app).c_str());
    return true;
}

// Where acquire's tracks come from: paths or a list, and what goes with either.
const char* acquireSourceProblem(const AcquireOptions& a) {
    if (a.fromList.empty() && a.paths.empty()) return "acquire needs audio files or folders, or --from-list FILE";
    if (!a.fromList.empty() && !a.paths.empty()) return "--from-list names the tracks; give no paths with it";
    if (a.nul && a.fromList.empty() && !a.listOnly) return "--null goes with --from-list or --list-only";
    if (a.listOnly && (a.json || a.writeTags || a.noStore || a.retryUnsettled))
        return "--list-only measures nothing: --json, --write-tags, --no-store and --retry-unsettled do not go with it";
    if (a.noStore && (a.writeTags || a.retryUnsettled || a.force))
        return "--no-store measures without the library: --write-tags, --retry-unsettled and --force need it";
    return nullptr;
}

// The parser's own messages quote the arguments given, so each of their lines goes
// through the printable-text rule like every other name shown.
std::string printableFailure(const CLI::App* app, const CLI::Error& e) {
    const std::string text = CLI::FailureMessage::simple(app, e);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        out += printable(std::string_view(text).substr(at, end - at)) + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kadrel;
    CLI::App app{"kadrel: tempo (BPM) acquisition for a music library"};
    app.name("kadrel");
    app.failure_message(printableFailure);
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every command");
    app.set_version_flag("--version", std::string("kadrel ") + KADREL_VERSION);

    AcquireOptions acquire;
    auto* acq = app.add_subcommand("acquire", "Measure the tempo of audio files and store it, with the files' tags, in the library database");
    acq->add_option("paths", acquire.paths, "Audio files and folders (folders are searched recursively)");
    acq->add_option("-j,--jobs", acquire.jobs, "Worker processes (default: one per core)")->check(CLI::Range(1u, 1024u));
    acq->add_flag("-f,--force", acquire.force, "Acquire tracks again even when the stored tempo is current");
    acq->add_flag("--json", acquire.json, "Print one JSON object per track");
    acq->add_option("--key", acquire.key, "Item key to store the tempo under (one file only; default: its absolute path)");
    acq->add_option("--sample-frames", acquire.sampleFrames, "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")->check(sampleFramesBound());
    acq->add_flag("--write-tags", acquire.writeTags, "Also write settled tempos into the files' own BPM tags (a tag kadrel wrote follows the library's tempo; "
                  "as root, none in a folder another user may write)");
    acq->add_flag("--force-tags", acquire.forceTags, "With --write-tags: replace a BPM tag that another program wrote");
    acq->add_flag("--whole-tracks", acquire.wholeTracks,
                  "Play every track to its end, not only until its tempo has settled (slower; damage anywhere in a file is reported)");
    acq->add_option("--lock-wait", acquire.lockWait,
                    "Seconds to wait, tracks kept pending, while another program holds the library locked (default: 60)")
        ->check(CLI::Range(0u, 86400u));
    acq->add_flag("--retry-unsettled", acquire.retryUnsettled, "Measure again only the tracks stored as not settled");
    acq->add_flag("-q,--quiet", acquire.quiet, "Print only the summary and errors");
    acq->add_option("--range", acquire.range, "With --write-tags: the tempo range LO-HI for the tags (in place of the saved one)");
    acq->add_option("--shard", acquire.shard, "Only the tracks of shard K of N (K from 0 to N-1), split by a hash of the item key");
    acq->add_option("--from-list", acquire.fromList, "Take the tracks from this file, one path per line (-: standard input), instead of PATHS");
    acq->add_flag("--null", acquire.nul,
                  "With --from-list: the paths are separated by NUL bytes, not newlines; with --list-only: each path printed ends in one");
    acq->add_flag("--list-only", acquire.listOnly,
                  "Print the files acquire would measure, in its reading order, one per line, and measure nothing (no library is opened)");
    acq->add_flag("--no-store", acquire.noStore,
                  "Measure and print only: no library database is read, created or written (with --json, for kadrel import)");

    ImportOptions import;
    auto* im = app.add_subcommand("import", "Store the results of acquire --json --no-store (from other machines) in the library database");
    im->add_option("files", import.files, "Result files, one JSON object per line")->required();
    im->add_option("--path-map", import.pathMaps, "OLD=NEW: keys and paths under folder OLD are taken as under NEW (repeatable)")
        ->allow_extra_args(false);

    ShowOptions show;
    auto* sh = app.add_subcommand("show",
                                "Show what the library database holds for tracks, with the tags acquire stored (no file "
                                "is opened; on a terminal the table fits its width, names cut with \u2026; a pipe gets "
                                "them whole); creates nothing, and without a library says where the first acquire "
                                "starts it");
    sh->add_option("keys", show.keys, "Item keys, file paths or folders (default: every item)");
    sh->add_flag("--json", show.json, "Print JSON (the same as --format json)");
    sh->add_option("--format", show.format,
                   "table, json, csv (for spreadsheets: a text cell starting with = + - @ gets a ' so it stays text) "
                   "or m3u (an M3U8 playlist)")
        ->check(CLI::IsMember({"table", "json", "csv", "m3u"}));
    sh->add_option("--tempo", show.tempo,
                   "Only tempos from LO to HI BPM, inclusive, e.g. 120-128 or 94.5-100 (after --range); one value such "
                   "as 94.5 matches the tempo as the table shows it, rounded to one decimal");
    sh->add_flag("--unsettled", show.unsettled, "Only tracks whose tempo did not settle");
    sh->add_flag("--hand-set", show.handSet, "Only tempos set by hand");
    sh->add_flag("--missing", show.missing, "Only items whose file is gone");
    sh->add_option("--sort", show.sort, "tempo, path or date (default: path order)")->check(CLI::IsMember({"tempo", "path", "date"}));
    sh->add_option("--range", show.range, "Show tempos in the range LO-HI, e.g. 90-180 (in place of the saved one)");

    SetOptions set;
    auto* st = app.add_subcommand("set", "Set tempos by hand: kadrel set TEMPO KEY|PATH..., or --double, --half, --clear");
    st->add_option("args", set.args, "[TEMPO] KEY|PATH...");
    st->add_flag("--double", set.twice, "Twice the stored tempo");
    st->add_flag("--half", set.half, "Half the stored tempo");
    st->add_flag("--clear", set.clear, "Back to what the detector found; the next acquire measures the track again");
    st->add_flag("--write-tags", set.writeTags, "Also write the tempo into the files' own BPM tags at once (as root, none in a folder another user may write)");
    st->add_option("--range", set.range, "With --write-tags: the tempo range LO-HI for the tags");

    ConfigOptions config;
    auto* cf = app.add_subcommand("config", "Show the settings, or set one: config location PATH|--default, config range LO-HI|--clear. A chosen folder whose library has gone is an error until config location names it again");
    cf->add_option("setting", config.setting, "location or range");
    cf->add_option("value", config.value, "The folder, or LO-HI");
    cf->add_flag("--default", config.useDefault, "location: back to the default folder");
    cf->add_flag("--clear", config.clearValue, "range: no range of one's own");

    PruneOptions prune;
    auto* pr = app.add_subcommand("prune", "Remove the items whose files are gone");
    pr->add_option("folders", prune.folders, "Only items under these folders (default: the whole library)");
    pr->add_flag("-n,--dry-run", prune.dryRun, "Only say what would be removed");

    RelocateOptions relocate;
    auto* rl = app.add_subcommand("relocate", "Move the items under folder OLD to the same names under NEW (exit status 1 when no item lies under OLD)");
    rl->add_option("old", relocate.from, "The folder the items are keyed under now")->required();
    rl->add_option("new", relocate.to, "The folder they are to be keyed under")->required();

    AnalyzeOptions analyze;
    auto* an = app.add_subcommand("analyze", "Measure one file's tempo without storing anything");
    an->add_option("file", analyze.file, "The audio file")->required();
    an->add_flag("--trace", analyze.trace, "List every estimate: frames, seconds, tempo, confidence, settled");
    an->add_flag("--json", analyze.json, "Print one JSON object");
    an->add_option("--sample-frames", analyze.sampleFrames, "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")->check(sampleFramesBound());

    an->add_option("--plot", analyze.plot, "Also draw the estimates, the settle point and the candidate scores as an HTML page in this file");

    ReportOptions report;
    auto* rep = app.add_subcommand("report", "Write the library (or the items named) as an HTML page with a tempo chart and a table; without a library no page is written");
    rep->add_option("names", report.names, "Item keys, files or folders (default: every item)");
    rep->add_option("-o,--output", report.output, "The page to write (default: kadrel-report.html; -: standard output)");

    auto* reg = app.add_subcommand("register", "Register the Kadrel module installed beside this program");
    auto* unreg = app.add_subcommand("unregister", "Remove the Kadrel module's registration");
    auto* status = app.add_subcommand("status", "Show the registration, the library database in use, where its location comes from, and its track count");

    std::string helpTopic;
    auto* help = app.add_subcommand("help", "Show the help of kadrel or of one command");
    help->add_option("command", helpTopic, "The command");

    if (unknownCommand(app, argc, argv)) return ExitUsage;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? ExitOk : ExitUsage;
    }

    try {
        if (*acq) {
            if (auto why = acquireSourceProblem(acquire)) {
                std::fprintf(stderr, "kadrel: %s\n", why);
                return ExitUsage;
            }
            if (!acquire.key.empty() && acquire.paths.size() != 1) {
                std::fprintf(stderr, "kadrel: --key names the item of a single file; %zu paths were given\n", acquire.paths.size());
                return ExitUsage;
            }
            if (!acquire.key.empty() && isFolder(acquire.paths.front())) {
                std::fprintf(stderr, "kadrel: --key names the item of a single file; %s is a folder\n", printable(acquire.paths.front()).c_str());
                return ExitUsage;
            }
            if (acquire.forceTags && !acquire.writeTags) {
                std::fprintf(stderr, "kadrel: --force-tags goes with --write-tags\n");
                return ExitUsage;
            }
            if (!acquire.range.empty() && !acquire.writeTags) {
                std::fprintf(stderr, "kadrel: --range goes with --write-tags\n");
                return ExitUsage;
            }
            return runAcquire(acquire);
        }
        if (*st) return runSet(set);
        if (*cf) return runConfig(config);
        if (*pr) return runPrune(prune);
        if (*rl) return runRelocate(relocate);
        if (*im) return runImport(import);
        if (*sh) return runShow(show);
        if (*an) {
            if (analyze.plot == "-") {  // standard output carries analyze's own lines
                std::fprintf(stderr, "kadrel: --plot needs a file to write the page to\n");
                return ExitUsage;
            }
            return runAnalyze(analyze);
        }
        if (*rep) return runReport(report);
        if (*reg) return runRegister();
        if (*unreg) return runUnregister();
        if (*status) return runStatus();
        if (*help) return printHelp(app, helpTopic);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kadrel: %s\n", printable(withRegistryHint(e.what())).c_str());
        return ExitFailed;
    }
    return ExitUsage;
}
