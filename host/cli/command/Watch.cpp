// kadrel watch [FOLDER...]: keeps the library current as files arrive, change, move and
// go (host/cli/watch/Watcher.h). Without folders it watches those of `config watch add`.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "host/cli/batch/Interrupt.h"
#include "host/cli/command/Watch.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Failure.h"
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
// inside another; a usage failure is thrown when one cannot be watched.
std::vector<std::string> watchedFolders(const WatchOptions& o) {
    const std::vector<std::string> named = o.folders.empty() ? savedList(kWatchValue) : o.folders;
    if (named.empty())
        throw CommandFailure("watch", FailureKind::Usage,
                             "name the folders to watch, or save them with kadrel config watch add FOLDER");
    std::vector<std::string> roots;
    for (const std::string& n : named) {
        const std::string path = namedPath(n);
        if (!isFolder(path))
            throw CommandFailure("watch", FailureKind::Usage, n + ": not a folder that can be watched");
        roots.push_back(path);
    }
    std::sort(roots.begin(), roots.end());
    std::vector<std::string> apart;
    for (const std::string& r : roots)
        if (apart.empty() || !isUnder(r, apart.back())) apart.push_back(r);
    return apart;
}

}  // namespace

void addWatchOptions(CLI::App& wa, WatchOptions& watch) {
    wa.add_option("folders", watch.folders,
                  "Folders to watch, with every folder below (default: those of config watch add)");
    wa.add_option("--settle", watch.settleSeconds,
                  "Seconds a file's last write must be quiet before it is measured (default 2; a writer's close or a "
                  "rename into place ends a write at once)")
        ->check(CLI::Range(0.0, 3600.0));
    wa.add_option("--rescan", watch.rescanSeconds,
                  "Seconds between scans of the folders once the system's inotify watches ran out (default 600)")
        ->check(CLI::Range(1.0, 86400.0));
    wa.add_option("-j,--jobs", watch.jobs, "Worker processes of each measuring run (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    wa.add_flag("--json", watch.json, "Print one JSON object per event");
    wa.footer(
        "Prints one line per event: measured, moved, missing, failed, and watching once the folders are watched "
        "and scanned; stamped with the time when standard output is no terminal. Exit status: 0 when stopped by "
        "Ctrl-C or SIGTERM, 1 when the library or inotify cannot be used, 2 for a usage error. As a service: "
        "systemctl --user enable --now kadrel-watch (it watches the folders of config watch add).");
}

int runWatch(const WatchOptions& o) {
    const std::optional<TempoRange> range = effectiveRange(std::nullopt);
    const std::vector<std::string> roots = watchedFolders(o);
    {
        Library ready(true);  // an unusable library is said now, not at the first file
    }
    std::signal(SIGPIPE, SIG_IGN);
    catchInterrupts();
    Watcher watcher({roots, o.settleSeconds, o.rescanSeconds, o.jobs, o.json, range});
    return watcher.run();
}

CommandBinding watchBinding() { return commandOf(addWatchOptions, runWatch); }

}  // namespace kadrel
