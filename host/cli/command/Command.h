// How a command of kadrel joins the command table (CliTable.h): its file gives a
// function that adds its options, with their help, to its CLI::App and a run function
// that takes the options as parsed; commandOf ties the two into the table's binding.
// A run function returns the exit status of a command that went through (kExitOk, or
// kExitFailed when some of what it was given failed and it said so); a command that
// stops throws CommandFailure (library/Failure.h), which main prints and maps to the
// exit status in one place. [main process]
#pragma once

#include <functional>
#include <memory>

#include "host/cli/library/Failure.h"

namespace CLI {
class App;
}

namespace kadrel {

// Runs the command with the options the parse filled in.
using CommandRun = std::function<int()>;
// Adds the command's options to its app and gives the run that reads them; the
// options live as long as the run.
using CommandBinding = std::function<CommandRun(CLI::App& command)>;

template <typename Options>
CommandBinding commandOf(void (*addOptions)(CLI::App&, Options&), int (*run)(const Options&)) {
    return [addOptions, run](CLI::App& command) -> CommandRun {
        auto options = std::make_shared<Options>();
        addOptions(command, *options);
        return [options, run] { return run(*options); };
    };
}

// A command without options.
inline CommandBinding commandOf(int (*run)()) {
    return [run](CLI::App&) -> CommandRun { return run; };
}

}  // namespace kadrel
