// kadrel: acquires the tempo of the tracks of a music library through the Kadrel
// plug-in, the way a media-library host does, and shows what the library holds.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <sys/stat.h>

#include "host/cli/command/CliTable.h"
#include "host/cli/command/Commands.h"
#include "host/cli/files/FileKinds.h"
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
    CLI::App app;
    app.failure_message(printableFailure);
    CliValues values;
    const CliCommands cli = buildCli(app, values);
    const AcquireOptions& acquire = values.acquire;

    if (unknownCommand(app, argc, argv)) return ExitUsage;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? ExitOk : ExitUsage;
    }

    try {
        if (*cli.acq) {
            if (!acquire.explain.empty()) return runExplain(acquire);
            if (auto why = acquireSourceProblem(acquire)) {
                std::fprintf(stderr, "kadrel: %s\n", why);
                return ExitUsage;
            }
            if (!acquire.key.empty() && acquire.paths.size() != 1) {
                std::fprintf(stderr, "kadrel: --key names the item of a single file; %zu paths were given\n",
                             acquire.paths.size());
                return ExitUsage;
            }
            if (!acquire.key.empty() && isFolder(acquire.paths.front())) {
                std::fprintf(stderr, "kadrel: --key names the item of a single file; %s is a folder\n",
                             printable(acquire.paths.front()).c_str());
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
        if (*cli.wa) return runWatch(values.watch);
        if (*cli.st) return runSet(values.set);
        if (*cli.cf) return runConfig(values.config);
        if (*cli.pr) return runPrune(values.prune);
        if (*cli.rl) return runRelocate(values.relocate);
        if (*cli.im) return runImport(values.import);
        if (*cli.sh) return runShow(values.show);
        if (*cli.an) {
            if (values.analyze.plot == "-") {  // standard output carries analyze's own lines
                std::fprintf(stderr, "kadrel: --plot needs a file to write the page to\n");
                return ExitUsage;
            }
            return runAnalyze(values.analyze);
        }
        if (*cli.rep) return runReport(values.report);
        if (*cli.sv) return runServe(values.serve);
        if (*cli.reg) return runRegister();
        if (*cli.unreg) return runUnregister();
        if (*cli.status) return runStatus();
        if (*cli.help) return printHelp(app, values.helpTopic);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kadrel: %s\n", printable(withRegistryHint(e.what())).c_str());
        return ExitFailed;
    }
    return ExitUsage;
}
