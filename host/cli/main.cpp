// kadrel: acquires the tempo of the tracks of a music library through the Kadrel
// plug-in, the way a media-library host does, and shows what the library holds.
// main() parses the command line with the command table (command/CliTable.h), runs
// the command given, and is the one place where a failure becomes its message and
// the exit status (library/Failure.h: exitStatusFor).

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "host/cli/command/Admin.h"
#include "host/cli/command/CliTable.h"
#include "host/cli/command/Help.h"
#include "host/cli/library/Failure.h"
#include "host/cli/output/TerminalText.h"

namespace {

using namespace kadrel;

// A first argument that is neither an option nor a command, named as such (the parser
// would only say that a command is missing).
void checkCommandName(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return;
    for (const CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == argv[1]) return;
    throw CommandFailure(FailureKind::Usage, "unknown command \"" + std::string(argv[1]) + "\"; the commands are " +
                                                 commandList(app) + " (see kadrel help)");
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

// "kadrel: REASON", or "kadrel COMMAND: REASON", and the exit status it means.
int reported(const CommandFailure& failure) {
    const std::string who = failure.command().empty() ? "kadrel" : "kadrel " + failure.command();
    std::fprintf(stderr, "%s\n", printable(who + ": " + failure.failure().reason).c_str());
    return exitStatusFor(failure.failure());
}

// Parses the command line and runs the command it names.
int parseAndRun(CLI::App& app, const std::vector<BoundCommand>& commands, int argc, char** argv) {
    checkCommandName(app, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    for (const BoundCommand& command : commands)
        if (*command.app) return command.run();
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    app.failure_message(printableFailure);
    const std::vector<BoundCommand> commands = buildCli(app);
    try {
        return parseAndRun(app, commands, argc, argv);
    } catch (const CommandFailure& failure) {
        return reported(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kadrel: %s\n", printable(withRegistryHint(e.what())).c_str());
        return kExitFailed;
    }
}
