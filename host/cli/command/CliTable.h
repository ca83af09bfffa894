// kadrel's command line as one table: every command, its options and arguments with
// their help, built into a CLI11 app. main() parses with it, `kadrel help` prints it,
// and the man page and the bash completion are made from it when kadrel is built
// (host/cli/manual), so an option added here shows up in all of them at once.
// [main process]
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/cli/command/Commands.h"

namespace kadrel {

// What parsing fills in: each command's options.
struct CliValues {
    AcquireOptions acquire;
    ImportOptions import;
    ShowOptions show;
    SetOptions set;
    ConfigOptions config;
    PruneOptions prune;
    RelocateOptions relocate;
    AnalyzeOptions analyze;
    ReportOptions report;
    WatchOptions watch;
    ServeOptions serve;
    std::string helpTopic;  // `kadrel help COMMAND`
};

// The commands, owned by the app; after parsing, the one given tests true.
struct CliCommands {
    CLI::App* acq;
    CLI::App* im;
    CLI::App* sh;
    CLI::App* st;
    CLI::App* cf;
    CLI::App* pr;
    CLI::App* rl;
    CLI::App* an;
    CLI::App* rep;
    CLI::App* wa;
    CLI::App* reg;
    CLI::App* unreg;
    CLI::App* status;
    CLI::App* help;
    CLI::App* sv;
};

// Adds every command of kadrel to `app`, with `values` as where each option's value goes;
// `values` must outlive the parse.
CliCommands buildCli(CLI::App& app, CliValues& values);

// The words an argument takes, where the command checks them itself rather than the
// parser (so the table cannot say them): for the completion.
struct ArgumentWords {
    const char* command;
    const char* argument;  // the argument's name in the table
    std::vector<std::string> words;
};
const std::vector<ArgumentWords>& argumentWords();

}  // namespace kadrel
