// kadrel watch: keeps the library current as files arrive, change, move and go; runs
// until SIGINT or SIGTERM, then exits 0. [main process]
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kadrel {

struct WatchOptions {
    std::vector<std::string> folders;  // empty: those of `config watch add`
    double settleSeconds = 2.0;        // quiet after a file's last write before it is measured
    double rescanSeconds = 600;        // the scan interval once inotify watches ran out
    unsigned jobs = 0;                 // worker processes of each measuring run
    bool json = false;
};

void addWatchOptions(CLI::App& command, WatchOptions& options);
int runWatch(const WatchOptions& options);

}  // namespace kadrel
