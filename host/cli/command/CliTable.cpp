#include "host/cli/command/CliTable.h"

#include "host/cli/command/Acquire.h"
#include "host/cli/command/Admin.h"
#include "host/cli/command/Analyze.h"
#include "host/cli/command/Config.h"
#include "host/cli/command/Help.h"
#include "host/cli/command/Import.h"
#include "host/cli/command/Prune.h"
#include "host/cli/command/Relocate.h"
#include "host/cli/command/Report.h"
#include "host/cli/command/Serve.h"
#include "host/cli/command/Set.h"
#include "host/cli/command/Show.h"
#include "host/cli/command/Watch.h"

namespace kadrel {

const std::vector<CommandEntry>& commandTable() {
    static const std::vector<CommandEntry> table = {
        {"acquire", "Measure the tempo of audio files and store it, with the files' tags, in the library database",
         commandOf(addAcquireOptions, acquireCommand)},
        {"import", "Store the results of acquire --json --no-store (from other machines) in the library database",
         commandOf(addImportOptions, runImport)},
        {"show",
         "Show what the library database holds for tracks, with the tags acquire stored (no file is opened; on a "
         "terminal the table fits its width, names cut with \u2026; a pipe gets them whole); creates nothing, and "
         "without a library says where the first acquire starts it",
         commandOf(addShowOptions, runShow)},
        {"set",
         "Set tempos by hand: kadrel set TEMPO KEY|PATH..., or --double, --half, --alternative, --clear; --confirm "
         "marks a tempo as checked by ear",
         commandOf(addSetOptions, runSet)},
        {"config",
         "Show the settings, or set one: config location PATH|--default, config range LO-HI|--clear, config "
         "tentative RATIO|--clear, config ignore add|remove PATTERN, config watch add|remove FOLDER. A chosen folder "
         "whose library has gone is an error until config location names it again",
         commandOf(addConfigOptions, runConfig)},
        {"prune", "Remove the items whose files are gone", commandOf(addPruneOptions, runPrune)},
        {"relocate",
         "Move the items under folder OLD to the same names under NEW (exit status 1 when no item lies under OLD)",
         commandOf(addRelocateOptions, runRelocate)},
        {"analyze", "Measure one file's tempo without storing anything", commandOf(addAnalyzeOptions, runAnalyze)},
        {"report",
         "Write the library (or the items named) as an HTML page with a tempo chart and a table; without a library "
         "no page is written",
         commandOf(addReportOptions, runReport)},
        {"watch",
         "Keep the library current: measure files as they arrive or change, follow moves inside the folders, report "
         "files gone (runs until Ctrl-C or SIGTERM)",
         commandOf(addWatchOptions, runWatch)},
        {"serve",
         "Serve the library as a page on this machine (127.0.0.1) to listen, tap and correct tempos; the first line "
         "printed is its URL with a fresh access token; Ctrl-C stops it",
         commandOf(addServeOptions, runServe)},
        {"register", "Register the Kadrel module installed beside this program", commandOf(runRegister)},
        {"unregister", "Remove the Kadrel module's registration", commandOf(runUnregister)},
        {"status",
         "Show the registration, the library database in use, where its location comes from, and its track count",
         commandOf(runStatus)},
        {"help", "Show the help of kadrel or of one command", commandOf(addHelpOptions, runHelp)},
    };
    return table;
}

std::vector<BoundCommand> buildCli(CLI::App& app) {
    app.description("kadrel: tempo (BPM) acquisition for a music library");
    app.name("kadrel");
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show help for every command");
    app.set_version_flag("--version", std::string("kadrel ") + KADREL_VERSION);
    std::vector<BoundCommand> bound;
    for (const CommandEntry& entry : commandTable()) {
        CLI::App* command = app.add_subcommand(entry.name, entry.help);
        bound.push_back(BoundCommand{command, entry.binding(*command)});
    }
    return bound;
}

const std::vector<ArgumentWords>& argumentWords() {
    static const std::vector<ArgumentWords> words = {
        {"config", "setting", {"location", "range", "tentative", "ignore", "watch"}},
    };
    return words;
}

}  // namespace kadrel
