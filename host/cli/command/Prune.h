// kadrel prune: removes the items whose files are gone. [main process]
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kadrel {

struct PruneOptions {
    std::vector<std::string> folders;
    bool dryRun = false;
};

void addPruneOptions(CLI::App& command, PruneOptions& options);
int runPrune(const PruneOptions& options);

}  // namespace kadrel
