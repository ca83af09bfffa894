// kadrel help [COMMAND]: the program's help, or one command's. [main process]
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kadrel {

struct HelpOptions {
    std::string command;                // empty: the program's help
    const CLI::App* program = nullptr;  // the app the commands belong to
};

void addHelpOptions(CLI::App& command, HelpOptions& options);
int runHelp(const HelpOptions& options);

// The command names, for messages: "acquire, import, ...".
std::string commandList(const CLI::App& program);

}  // namespace kadrel
