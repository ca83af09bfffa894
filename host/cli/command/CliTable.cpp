/*
 * Expands CommandList.h twice, first to declare each command's binding function and then to fill
 * the table with rows that call it. A name listed there therefore needs a matching function, or
 * the program does not link. buildCli() turns the rows into subcommands in table order.
 */
#include "host/cli/command/CliTable.h"

namespace kadrel {

// Each command's binding, from its own file.
#define KADREL_COMMAND(name, help) CommandBinding name##Binding();
#include "host/cli/command/CommandList.h"
#undef KADREL_COMMAND

const std::vector<CommandEntry>& commandTable() {
    static const std::vector<CommandEntry> table = {
#define KADREL_COMMAND(name, help) {#name, help, name##Binding()},
#include "host/cli/command/CommandList.h"
#undef KADREL_COMMAND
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
        // The binding adds its options to this subcommand, and the run it returns is kept beside
        // the subcommand it belongs to.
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
