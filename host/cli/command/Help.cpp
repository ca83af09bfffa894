// kadrel help [COMMAND]: the help of the program or of one of its commands, as the
// parser's own --help prints them.

#include "host/cli/command/Help.h"
#include "host/cli/command/Command.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/library/Failure.h"

namespace kadrel {

std::string commandList(const CLI::App& program) {
    std::string names;
    for (const CLI::App* sub : program.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

void addHelpOptions(CLI::App& help, HelpOptions& options) {
    options.program = help.get_parent();
    help.add_option("command", options.command, "The command");
}

int runHelp(const HelpOptions& options) {
    const CLI::App& program = *options.program;
    if (options.command.empty()) {
        // help() would describe the command just run, which is `help` itself.
        std::fputs(program.get_formatter()->make_help(&program, program.get_name(), CLI::AppFormatMode::Normal).c_str(),
                   stdout);
        return kExitOk;
    }
    for (const CLI::App* sub : program.get_subcommands({}))
        if (sub->get_name() == options.command) {
            std::fputs(sub->help().c_str(), stdout);
            return kExitOk;
        }
    throw CommandFailure(FailureKind::Usage,
                         "there is no command \"" + options.command + "\"; the commands are " + commandList(program));
}

CommandBinding helpBinding() { return commandOf(addHelpOptions, runHelp); }

}  // namespace kadrel
