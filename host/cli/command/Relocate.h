// kadrel relocate OLD NEW: moves the items under one folder to the same names under
// another. [main process]
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kadrel {

struct RelocateOptions {
    std::string from;
    std::string to;
};

void addRelocateOptions(CLI::App& command, RelocateOptions& options);
int runRelocate(const RelocateOptions& options);

}  // namespace kadrel
