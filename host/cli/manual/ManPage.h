// kadrel.1, the manual page, written in man(7) macros from the command table: NAME,
// SYNOPSIS, DESCRIPTION, OPTIONS, every COMMAND with its arguments and options, then
// FILES, ENVIRONMENT, EXIT STATUS, EXAMPLES and SEE ALSO, which are fixed texts here.
// [main process]
#pragma once

#include <string>

#include "host/cli/manual/CliModel.h"

namespace kadrel {

// Text as roff prints it: backslashes and hyphens escaped, and a line that would
// start with a control character ('.' or '\'') made plain text.
std::string roffText(const std::string& text);

// The whole page; `version` goes into its title line.
std::string manPage(const CliInfo& cli, const std::string& version);

}  // namespace kadrel
