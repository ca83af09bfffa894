// kadrel import: stores the result lines of acquire --json --no-store from other
// machines in the library database. [main process]
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kadrel {

struct ImportOptions {
    std::vector<std::string> files;     // result lines of acquire --json --no-store
    std::vector<std::string> pathMaps;  // "OLD=NEW" (PathMap.h)
};

void addImportOptions(CLI::App& command, ImportOptions& options);
int runImport(const ImportOptions& options);

}  // namespace kadrel
