#include "host/cli/manual/CliModel.h"

#include "host/cli/command/CliTable.h"

namespace kadrel {
namespace {

// CLI11 names an option's type, then what its check allows: "TEXT:{table,json,csv}".
// A check that allows a set of words gives them in braces.
std::vector<std::string> wordsOfType(const std::string& type) {
    const std::size_t open = type.find(":{");
    const std::size_t close = type.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    std::vector<std::string> words;
    std::string word;
    for (const char c : type.substr(open + 2, close - open - 2)) {
        if (c == ',') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    words.push_back(word);
    return words;
}

CliOptionInfo describeOption(const CLI::Option& option) {
    CliOptionInfo info;
    for (const std::string& name : option.get_snames()) info.names.push_back("-" + name);
    for (const std::string& name : option.get_lnames()) info.names.push_back("--" + name);
    info.help = option.get_description();
    if (option.get_type_size_max() == 0) return info;  // a flag
    const std::string type = option.get_type_name();
    info.value = type.substr(0, type.find(':'));
    info.words = wordsOfType(type);
    return info;
}

std::vector<std::string> tableWords(const std::string& command, const std::string& argument) {
    for (const ArgumentWords& entry : argumentWords())
        if (command == entry.command && argument == entry.argument) return entry.words;
    return {};
}

CliArgumentInfo describeArgument(const std::string& command, const CLI::Option& option) {
    CliArgumentInfo info;
    info.name = option.get_name(true);
    info.help = option.get_description();
    info.required = option.get_required();
    info.repeated = option.get_items_expected_max() > 1;
    info.words = wordsOfType(option.get_type_name());
    if (info.words.empty()) info.words = tableWords(command, info.name);
    return info;
}

// The help options every command has, which the program's own options list once.
bool sharedHelp(const CLI::App& app, const CLI::Option* option) {
    return option == app.get_help_ptr() || option == app.get_help_all_ptr();
}

CliCommandInfo describeCommand(const CLI::App& command) {
    CliCommandInfo info;
    info.name = command.get_name();
    info.help = command.get_description();
    for (const CLI::Option* option : command.get_options()) {
        if (sharedHelp(command, option)) continue;
        if (option->get_positional())
            info.arguments.push_back(describeArgument(info.name, *option));
        else
            info.options.push_back(describeOption(*option));
    }
    return info;
}

}  // namespace

CliInfo describeCli(const CLI::App& app) {
    CliInfo info;
    info.name = app.get_name();
    info.help = app.get_description();
    for (const CLI::Option* option : app.get_options())
        if (!option->get_positional()) info.options.push_back(describeOption(*option));
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        info.commands.push_back(describeCommand(*command));
        names.push_back(command->get_name());
    }
    for (CliCommandInfo& command : info.commands)
        if (command.name == "help")
            for (CliArgumentInfo& argument : command.arguments) argument.words = names;
    return info;
}

}  // namespace kadrel
