// kadrel's command line as one table: every command with its help and its binding
// (command/Command.h: the function that adds the command's options, each defined once
// with its help in the command's own file, and the run that takes them). main() parses
// with it and runs the command given, `kadrel help` prints it, and the man page and
// the bash completion are made from it when kadrel is built (host/cli/manual), so an
// option added to a command shows up in all of them at once. The table's lines are in
// CommandList.h: adding a command is its file and one line there. [main process]
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/cli/command/Command.h"

namespace kadrel {

struct CommandEntry {
    const char* name;
    const char* help;
    CommandBinding binding;
};

// The commands, in the order `kadrel help`, the man page and the completion list them.
const std::vector<CommandEntry>& commandTable();

// A command added to the app: after parsing, `app` tests true for the one given.
struct BoundCommand {
    CLI::App* app;
    CommandRun run;
};

// Adds the program's own options and every command of the table to `app`; the
// values the parse fills in live in the runs, which must outlive the parse.
[[nodiscard]] std::vector<BoundCommand> buildCli(CLI::App& app);

// The words an argument takes, where the command checks them itself rather than the
// parser (so the table cannot say them): for the completion.
struct ArgumentWords {
    const char* command;
    const char* argument;  // the argument's name in the table
    std::vector<std::string> words;
};
const std::vector<ArgumentWords>& argumentWords();

}  // namespace kadrel
