// kadrel's command table as plain values, read from the CLI11 app that buildCli makes:
// what the man page and the bash completion are written from, so that both say what
// `kadrel help` says. [main process]
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kadrel {

struct CliOptionInfo {
    std::vector<std::string> names;  // "-j", "--jobs": short names first
    std::string value;               // what it takes, as `kadrel help` shows it ("UINT"); empty for a flag
    std::vector<std::string> words;  // the only values it takes, where the table says so
    std::string help;
};

struct CliArgumentInfo {
    std::string name;  // as the table names it ("paths")
    std::string help;
    bool required = false;
    bool repeated = false;           // takes any number of words
    std::vector<std::string> words;  // the only values it takes, where known
};

struct CliCommandInfo {
    std::string name;
    std::string help;
    std::vector<CliOptionInfo> options;  // without the help options every command shares
    std::vector<CliArgumentInfo> arguments;
};

struct CliInfo {
    std::string name;                    // "kadrel"
    std::string help;                    // the one-line description
    std::vector<CliOptionInfo> options;  // the program's own: --help, --help-all, --version
    std::vector<CliCommandInfo> commands;
};

// Reads the app built by buildCli, with argumentWords() for what the parser does not
// check itself; the `help` command's argument takes the command names.
CliInfo describeCli(const CLI::App& app);

}  // namespace kadrel
