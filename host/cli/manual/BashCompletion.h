// The bash completion of kadrel, written from the command table: the commands, each
// command's options, the words an option or argument takes where the table knows
// them (show --format, config's settings, help's commands), and file names for the
// rest. It needs bash alone, not the bash-completion package's helpers.
// [main process]
#pragma once

#include <string>

#include "host/cli/manual/CliModel.h"

namespace kadrel {

// The script, to be sourced; it defines _kadrel and binds it to `kadrel`.
std::string bashCompletion(const CliInfo& cli);

}  // namespace kadrel
