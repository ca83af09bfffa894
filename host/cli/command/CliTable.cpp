#include "host/cli/command/CliTable.h"

#include "host/cli/output/Export.h"
#include "host/cli/play/SampleFramesOption.h"

namespace kadrel {

namespace {

CLI::App* addAcquire(CLI::App& app, AcquireOptions& acquire) {
    auto* acq = app.add_subcommand(
        "acquire", "Measure the tempo of audio files and store it, with the files' tags, in the library database");
    acq->add_option("paths", acquire.paths, "Audio files and folders (folders are searched recursively)");
    acq->add_option("-j,--jobs", acquire.jobs, "Worker processes (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    acq->add_flag("-f,--force", acquire.force, "Acquire tracks again even when the stored tempo is current");
    acq->add_flag("--json", acquire.json, "Print one JSON object per track");
    acq->add_option("--key", acquire.key,
                    "Item key to store the tempo under (one file only; default: its absolute path)");
    acq->add_option("--sample-frames", acquire.sampleFrames,
                    "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")
        ->check(sampleFramesBound());
    acq->add_flag(
        "--write-tags", acquire.writeTags,
        "Also write settled tempos into the files' own BPM tags (a tag kadrel wrote follows the library's tempo; "
        "as root, none in a folder another user may write)");
    acq->add_flag("--force-tags", acquire.forceTags, "With --write-tags: replace a BPM tag that another program wrote");
    acq->add_flag("--whole-tracks", acquire.wholeTracks,
                  "Play every track to its end, not only until its tempo has settled (slower; damage anywhere in a "
                  "file is reported)");
    acq->add_option(
           "--lock-wait", acquire.lockWait,
           "Seconds to wait, tracks kept pending, while another program holds the library locked (default: 60)")
        ->check(CLI::Range(0u, 86400u));
    acq->add_flag("--retry-unsettled", acquire.retryUnsettled, "Measure again only the tracks stored as not settled");
    acq->add_flag("--retry-failed", acquire.retryFailed, "Try again the files recorded as known bad, changed or not");
    acq->add_flag("-q,--quiet", acquire.quiet,
                  "Print only what is new: new failures and then the summary; nothing when none failed anew");
    acq->add_option("--explain", acquire.explain,
                    "Say what acquire would do with these files or folders, and why: the ignore rule that skips one, a "
                    "known bad file, a hand-set tempo (nothing is measured)");
    acq->footer(
        "Exit status: 0 when every track was measured or skipped, also when the only failures are files known "
        "bad from earlier runs (unchanged since they failed; --retry-failed tries them again); 1 when a track or a "
        "folder failed anew, or the library could not be used; 2 for a usage error; 130 or 143 when interrupted "
        "(Ctrl-C, SIGTERM). Ignore rules: a .kadrelignore file in any folder (gitignore patterns for it and below) "
        "and config ignore add PATTERN.");
    acq->add_option("--range", acquire.range,
                    "With --write-tags: the tempo range LO-HI for the tags (in place of the saved one)");
    acq->add_option("--shard", acquire.shard,
                    "Only the tracks of shard K of N (K from 0 to N-1), split by a hash of the item key");
    acq->add_option("--from-list", acquire.fromList,
                    "Take the tracks from this file, one path per line (-: standard input), instead of PATHS");
    acq->add_flag("--null", acquire.nul,
                  "With --from-list: the paths are separated by NUL bytes, not newlines; with --list-only: each path "
                  "printed ends in one");
    acq->add_flag("--list-only", acquire.listOnly,
                  "Print the files acquire would measure, in its reading order, one per line, and measure nothing (no "
                  "library is opened)");
    acq->add_flag(
        "--no-store", acquire.noStore,
        "Measure and print only: no library database is read, created or written (with --json, for kadrel import)");
    return acq;
}

CLI::App* addImport(CLI::App& app, ImportOptions& import) {
    auto* im = app.add_subcommand(
        "import", "Store the results of acquire --json --no-store (from other machines) in the library database");
    im->add_option("files", import.files, "Result files, one JSON object per line")->required();
    im->add_option("--path-map", import.pathMaps,
                   "OLD=NEW: keys and paths under folder OLD are taken as under NEW (repeatable)")
        ->allow_extra_args(false);
    return im;
}

// The one query language's help, for every command that takes --where.
constexpr const char* kWhereHelp =
    "Only the items the query matches, e.g. 'artist:daft tempo:118..124 -handset' (fields artist: album: title: "
    "genre: path:, partial and case-blind; tempo:A..B, tempo:>=N, tempo:~N within 4 % of N, N/2 or 2N; states settled "
    "unsettled tentative handset confirmed missing failed, tagdiffers; bare words search artist, title and file "
    "name; \"quoted phrases\"; -TERM negates; all terms must match)";

CLI::App* addShow(CLI::App& app, ShowOptions& show) {
    auto* sh =
        app.add_subcommand("show",
                           "Show what the library database holds for tracks, with the tags acquire stored (no file "
                           "is opened; on a terminal the table fits its width, names cut with \u2026; a pipe gets "
                           "them whole); creates nothing, and without a library says where the first acquire "
                           "starts it");
    sh->add_option("keys", show.keys,
                   "Item keys, file paths or folders (default: every item); a folder stands for every item under it, "
                   "also once gone; a name that stands for no item is said on stderr and makes the exit status 1");
    sh->add_flag("--json", show.json, "Print JSON (the same as --format json)");
    std::vector<std::string> formats = {"table", "json"};
    std::string formatHelp = "table, json";
    for (const ExportFormat& f : exportFormats()) {
        formats.push_back(f.name);
        formatHelp += (&f == &exportFormats().back() ? " or " : ", ") + f.name + " (" + f.help + ")";
    }
    sh->add_option("--format", show.format, formatHelp)->check(CLI::IsMember(formats));
    sh->add_option("--where", show.where, kWhereHelp);
    sh->add_option("--tempo", show.tempo,
                   "Only tempos from LO to HI BPM, inclusive, e.g. 120-128 or 94.5-100 (after --range); one value such "
                   "as 94.5 matches the tempo as the table shows it, rounded to one decimal");
    sh->add_flag("--unsettled", show.unsettled, "Only tracks whose tempo did not settle");
    sh->add_flag("--hand-set", show.handSet, "Only tempos set by hand");
    sh->add_flag("--missing", show.missing, "Only items whose file is gone");
    sh->add_flag("--failed", show.failed, "List the files recorded as known bad, with the reason each failed");
    sh->add_option("--sort", show.sort, "tempo, path or date (default: path order)")
        ->check(CLI::IsMember({"tempo", "path", "date"}));
    sh->add_option("--range", show.range, "Show tempos in the range LO-HI, e.g. 90-180 (in place of the saved one)");
    return sh;
}

CLI::App* addSet(CLI::App& app, SetOptions& set) {
    auto* st =
        app.add_subcommand("set",
                           "Set tempos by hand: kadrel set TEMPO KEY|PATH..., or --double, --half, --alternative, "
                           "--clear; --confirm marks a tempo as checked by ear");
    st->add_option("args", set.args, "[TEMPO] KEY|PATH...");
    st->add_flag("--double", set.twice, "Twice the stored tempo");
    st->add_flag("--half", set.half, "Half the stored tempo");
    st->add_flag("--clear", set.clear, "Back to what the detector found; the next acquire measures the track again");
    st->add_flag("--alternative", set.alternative,
                 "The detector's alternative tempo (the ALT column of show) as the hand-set tempo");
    st->add_flag(
        "--confirm", set.confirm,
        "Mark the tempo as checked by ear: the one given, doubled, halved or the alternative, else the stored one "
        "(a confirmed tempo is no longer tentative; no lock: a changed file is measured again)");
    st->add_option("--where", set.where,
                   "The tracks the query matches (among those named), in the language of show --where, e.g. tentative");
    st->add_flag(
        "--write-tags", set.writeTags,
        "Also write the tempo into the files' own BPM tags at once (as root, none in a folder another user may write)");
    st->add_option("--range", set.range, "With --write-tags: the tempo range LO-HI for the tags");
    return st;
}

CLI::App* addConfig(CLI::App& app, ConfigOptions& config) {
    auto* cf = app.add_subcommand(
        "config",
        "Show the settings, or set one: config location PATH|--default, config range LO-HI|--clear, "
        "config tentative RATIO|--clear, config ignore add|remove PATTERN, config watch add|remove FOLDER. "
        "A chosen folder whose library has gone is an error until config location names it again");
    cf->add_option("setting", config.setting, "location, range, tentative, ignore or watch");
    cf->add_option("value", config.value,
                   "The folder, LO-HI, the alternative's score ratio (0 to 1, default 0.5) at which a measured tempo "
                   "is tentative, "
                   "or add|remove");
    cf->add_option(
        "item", config.item,
        "ignore: a pattern, as in a .kadrelignore file, for every folder walked (e.g. '*.part', 'Samples/'); "
        "watch: a folder kadrel watch keeps current");
    cf->add_flag("--default", config.useDefault, "location: back to the default folder");
    cf->add_flag("--clear", config.clearValue, "range: no range of one's own; tentative: back to 0.5");
    return cf;
}

CLI::App* addPrune(CLI::App& app, PruneOptions& prune) {
    auto* pr = app.add_subcommand("prune", "Remove the items whose files are gone");
    pr->add_option("folders", prune.folders,
                   "Only items under these folders (default: the whole library); a folder with no items is said on "
                   "stderr and makes the exit status 1");
    pr->add_flag("-n,--dry-run", prune.dryRun, "Only say what would be removed");
    return pr;
}

CLI::App* addRelocate(CLI::App& app, RelocateOptions& relocate) {
    auto* rl = app.add_subcommand(
        "relocate",
        "Move the items under folder OLD to the same names under NEW (exit status 1 when no item lies under OLD)");
    rl->add_option("old", relocate.from, "The folder the items are keyed under now")->required();
    rl->add_option("new", relocate.to, "The folder they are to be keyed under")->required();
    return rl;
}

CLI::App* addAnalyze(CLI::App& app, AnalyzeOptions& analyze) {
    auto* an = app.add_subcommand("analyze", "Measure one file's tempo without storing anything");
    an->add_option("file", analyze.file, "The audio file")->required();
    an->add_flag("--trace", analyze.trace, "List every estimate: frames, seconds, tempo, confidence, settled");
    an->add_flag("--json", analyze.json, "Print one JSON object");
    an->add_option("--sample-frames", analyze.sampleFrames,
                   "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")
        ->check(sampleFramesBound());

    an->add_option("--plot", analyze.plot,
                   "Also draw the estimates, the settle point and the candidate scores as an HTML page in this file");
    return an;
}

CLI::App* addServe(CLI::App& app, ServeOptions& serve) {
    auto* sv =
        app.add_subcommand("serve",
                           "Serve the library as a page on this machine (127.0.0.1) to listen, tap and correct tempos; "
                           "the first line printed is its URL with a fresh access token; Ctrl-C stops it");
    sv->add_option("--port", serve.port, "The port to listen on (default 8765; 0: a free one)")
        ->check(CLI::Range(0, 65535));
    sv->add_flag("--open", serve.open, "Also open the page in the browser (xdg-open)");
    return sv;
}

CLI::App* addReport(CLI::App& app, ReportOptions& report) {
    auto* rep = app.add_subcommand("report",
                                   "Write the library (or the items named) as an HTML page with a tempo chart and a "
                                   "table; without a library no page is written");
    rep->add_option("names", report.names,
                    "Item keys, files or folders (default: every item), taken as show takes them; a name that stands "
                    "for no item makes the exit status 1");
    rep->add_option("--where", report.where, "Only the items the query matches, in the language of show --where");
    rep->add_option("-o,--output", report.output,
                    "The page to write (default: kadrel-report.html; -: standard output)");
    return rep;
}

CLI::App* addWatch(CLI::App& app, WatchOptions& watch) {
    auto* wa =
        app.add_subcommand("watch",
                           "Keep the library current: measure files as they arrive or change, follow moves inside "
                           "the folders, report files gone (runs until Ctrl-C or SIGTERM)");
    wa->add_option("folders", watch.folders,
                   "Folders to watch, with every folder below (default: those of config watch add)");
    wa->add_option("--settle", watch.settleSeconds,
                   "Seconds a file's last write must be quiet before it is measured (default 2; a writer's close or a "
                   "rename into place ends a write at once)")
        ->check(CLI::Range(0.0, 3600.0));
    wa->add_option("--rescan", watch.rescanSeconds,
                   "Seconds between scans of the folders once the system's inotify watches ran out (default 600)")
        ->check(CLI::Range(1.0, 86400.0));
    wa->add_option("-j,--jobs", watch.jobs, "Worker processes of each measuring run (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    wa->add_flag("--json", watch.json, "Print one JSON object per event");
    wa->footer(
        "Prints one line per event: measured, moved, missing, failed, and watching once the folders are watched "
        "and scanned; stamped with the time when standard output is no terminal. Exit status: 0 when stopped by "
        "Ctrl-C or SIGTERM, 1 when the library or inotify cannot be used, 2 for a usage error. As a service: "
        "systemctl --user enable --now kadrel-watch (it watches the folders of config watch add).");
    return wa;
}

}  // namespace

CliCommands buildCli(CLI::App& app, CliValues& values) {
    app.description("kadrel: tempo (BPM) acquisition for a music library");
    app.name("kadrel");
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every command");
    app.set_version_flag("--version", std::string("kadrel ") + KADREL_VERSION);

    CLI::App* acq = addAcquire(app, values.acquire);
    CLI::App* im = addImport(app, values.import);
    CLI::App* sh = addShow(app, values.show);
    CLI::App* st = addSet(app, values.set);
    CLI::App* cf = addConfig(app, values.config);
    CLI::App* pr = addPrune(app, values.prune);
    CLI::App* rl = addRelocate(app, values.relocate);
    CLI::App* an = addAnalyze(app, values.analyze);
    CLI::App* rep = addReport(app, values.report);
    CLI::App* wa = addWatch(app, values.watch);
    CLI::App* sv = addServe(app, values.serve);

    auto* reg = app.add_subcommand("register", "Register the Kadrel module installed beside this program");
    auto* unreg = app.add_subcommand("unregister", "Remove the Kadrel module's registration");
    auto* status = app.add_subcommand(
        "status",
        "Show the registration, the library database in use, where its location comes from, and its track count");

    std::string& helpTopic = values.helpTopic;
    auto* help = app.add_subcommand("help", "Show the help of kadrel or of one command");
    help->add_option("command", helpTopic, "The command");

    return CliCommands{acq, im, sh, st, cf, pr, rl, an, rep, wa, reg, unreg, status, help, sv};
}

const std::vector<ArgumentWords>& argumentWords() {
    static const std::vector<ArgumentWords> words = {
        {"config", "setting", {"location", "range", "tentative", "ignore", "watch"}},
    };
    return words;
}

}  // namespace kadrel
