#include "host/cli/manual/BashCompletion.h"

#include <stdexcept>

namespace kadrel {
namespace {

// The script's fixed parts.
constexpr const char* kHead = R"(# bash completion for kadrel, made from its command table when kadrel was built.

# Completes $cur from the words in $1, or with file names when $1 is empty.
_kadrel_reply() {
    if [[ -n $1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

_kadrel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command='' i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || { command=${COMP_WORDS[i]}; break; }
    done
    local options='' valued='' values='' first=''
    case $command in
)";

constexpr const char* kTail = R"(    esac
    # A word after an option that takes a value is that value.
    if [[ -n $valued && " $valued " == *" $prev "* ]]; then
        _kadrel_reply "$values"
        return
    fi
    if [[ $cur == -* ]]; then
        _kadrel_reply "$options"
        return
    fi
    # The command's first argument may have words of its own; the rest are files.
    local arguments=0
    for ((i = i + 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || ((arguments++))
    done
    if [[ $arguments -eq 0 && -n $first ]]; then
        _kadrel_reply "$first"
    else
        _kadrel_reply ''
    fi
}
complete -F _kadrel kadrel
)";

// A name or word as it goes into the script unquoted, or into a single-quoted list:
// the table's never hold anything but letters, digits and ". _ -", and a check keeps it so.
const std::string& plainWord(const std::string& word) {
    const bool plain =
        !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                             std::string::npos;
    if (!plain)
        throw std::invalid_argument("a word of the command table is not plain enough for the completion: \"" + word +
                                    "\"");
    return word;
}

std::string joined(const std::vector<std::string>& words, const char* between = " ") {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : between) + plainWord(word);
    return text;
}

std::vector<std::string> namesOf(const std::vector<CliOptionInfo>& options) {
    std::vector<std::string> names;
    for (const CliOptionInfo& option : options) names.insert(names.end(), option.names.begin(), option.names.end());
    return names;
}

// The case of one command: its options, those that take a value, and the words of a
// value where the option has them.
std::string commandCase(const CliCommandInfo& command) {
    std::string valued, values;
    for (const CliOptionInfo& option : command.options) {
        if (option.value.empty()) continue;
        for (const std::string& name : option.names) valued += " " + name;
        if (!option.words.empty())
            values += "            " + joined(option.names, "|") + ") values='" + joined(option.words) + "' ;;\n";
    }
    std::string text = "    " + plainWord(command.name) + ")\n        options='" + joined(namesOf(command.options)) +
                       " --help'\n        valued='" + (valued.empty() ? "" : valued.substr(1)) + "'\n";
    if (!command.arguments.empty() && !command.arguments.front().words.empty())
        text += "        first='" + joined(command.arguments.front().words) + "'\n";
    if (!values.empty()) text += "        case $prev in\n" + values + "        esac\n";
    return text + "        ;;\n";
}

}  // namespace

std::string bashCompletion(const CliInfo& cli) {
    std::vector<std::string> commands;
    for (const CliCommandInfo& command : cli.commands) commands.push_back(command.name);
    std::string script = kHead;
    script += "    '')\n        if [[ $cur == -* ]]; then _kadrel_reply '" + joined(namesOf(cli.options)) +
              "'; else _kadrel_reply '" + joined(commands) + "'; fi\n        return\n        ;;\n";
    for (const CliCommandInfo& command : cli.commands) script += commandCase(command);
    return script + kTail;
}

}  // namespace kadrel
