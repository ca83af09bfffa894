// kadrel prune: removes the items whose files are gone, under the folders named or in
// the whole library. Only a file the system reports as not there counts as gone; one
// that cannot be looked at (no permission) is kept, and so is every item whose key is
// not a path. A drive that is not mounted makes its files look gone: --dry-run shows
// what would go.

#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/command/Prune.h"
#include "host/cli/command/Command.h"
#include "host/cli/command/NamedItems.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/output/TerminalText.h"

#include <algorithm>

namespace kadrel {

namespace {

// The items in scope: every item, or those the folders named stand for (ItemKeys.h);
// `status` becomes kExitFailed for a folder that stands for none.
std::vector<bool> inScope(Library& library, const std::vector<StoredTrack>& items,
                          const std::vector<std::string>& folders, int& status) {
    std::vector<bool> scope(items.size(), folders.empty());
    for (const std::vector<std::size_t>& found : itemsForNames(library, items, folders, status))
        for (const std::size_t n : found) scope[n] = true;
    return scope;
}

}  // namespace

void addPruneOptions(CLI::App& pr, PruneOptions& prune) {
    pr.add_option("folders", prune.folders,
                  "Only items under these folders (default: the whole library); a folder with no items is said on "
                  "stderr and makes the exit status 1");
    pr.add_flag("-n,--dry-run", prune.dryRun, "Only say what would be removed");
}

int runPrune(const PruneOptions& o) {
    Library library(false);
    int status = kExitOk;
    const std::vector<StoredTrack> items = library.all();
    const std::vector<bool> scope = inScope(library, items, o.folders, status);
    std::vector<std::string> gone;
    for (std::size_t n = 0; n < items.size(); ++n)
        if (scope[n] && fileStateOf(items[n].key) == FileState::Missing) gone.push_back(items[n].key);
    std::sort(gone.begin(), gone.end(),
              [](const std::string& a, const std::string& b) { return readingOrderLess(a, b); });
    if (gone.empty()) {
        std::printf("no items whose files are gone\n");
        return status;
    }
    for (const std::string& key : gone) {
        if (!o.dryRun) library.remove(key);
        std::printf("%s %s\n", o.dryRun ? "would remove" : "removed", printable(key).c_str());
    }
    std::printf("%s %zu item%s whose files are gone\n", o.dryRun ? "would remove" : "removed", gone.size(),
                gone.size() == 1 ? "" : "s");
    return status;
}

CommandBinding pruneBinding() { return commandOf(addPruneOptions, runPrune); }

}  // namespace kadrel
