// kadrel watch [FOLDER...]: keeps the library current as files arrive, change, move and
// go (host/cli/watch/Watcher.h). Without folders it watches those of `config watch add`.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/cli/batch/Interrupt.h"
#include "host/cli/command/Commands.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/files/FileWalker.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ListSettings.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/watch/Watcher.h"

namespace kadrel {

namespace {

// The folders to watch, each by its real path (the path events name files by), none
// inside another; empty, with a message, when one cannot be watched.
std::optional<std::vector<std::string>> watchedFolders(const WatchOptions& o) {
    const std::vector<std::string> named = o.folders.empty() ? savedList(kWatchValue) : o.folders;
    if (named.empty()) {
        std::fprintf(stderr,
                     "kadrel watch: name the folders to watch, or save them with kadrel config watch add FOLDER\n");
        return std::nullopt;
    }
    std::vector<std::string> roots;
    for (const std::string& n : named) {
        char* real = ::realpath(absolutePath(n).c_str(), nullptr);
        const std::string path = real ? real : "";
        std::free(real);
        if (path.empty() || !isFolder(path)) {
            std::fprintf(stderr, "kadrel watch: %s: not a folder that can be watched\n", printable(n).c_str());
            return std::nullopt;
        }
        roots.push_back(path);
    }
    std::sort(roots.begin(), roots.end());
    std::vector<std::string> apart;
    for (const std::string& r : roots)
        if (apart.empty() || !(r == apart.back() || r.starts_with(apart.back() == "/" ? "/" : apart.back() + "/")))
            apart.push_back(r);
    return apart;
}

}  // namespace

int runWatch(const WatchOptions& o) {
    std::optional<TempoRange> range;
    try {
        range = effectiveRange("");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kadrel watch: %s\n", printable(e.what()).c_str());
        return ExitUsage;
    }
    const std::optional<std::vector<std::string>> roots = watchedFolders(o);
    if (!roots) return ExitUsage;
    {
        Library ready(true);  // an unusable library is said now, not at the first file
    }
    std::signal(SIGPIPE, SIG_IGN);
    catchInterrupts();
    Watcher watcher({*roots, o.settleSeconds, o.rescanSeconds, o.jobs, o.json, range});
    return watcher.run();
}

}  // namespace kadrel
