// kadrel prune: removes the items whose files are gone, under the folders named or in
// the whole library. Only a file the system reports as not there counts as gone; one
// that cannot be looked at (no permission) is kept, and so is every item whose key is
// not a path. A drive that is not mounted makes its files look gone: --dry-run shows
// what would go.

#include <cstdio>

#include "host/cli/command/Commands.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/output/TerminalText.h"

#include <algorithm>

namespace kadrel {

int runPrune(const PruneOptions& o) {
    Library library(false);
    std::vector<std::string> folders;
    for (const std::string& f : o.folders)
        for (std::string& form : folderForms(f)) folders.push_back(std::move(form));
    std::vector<std::string> gone;
    for (const StoredTrack& t : library.all()) {
        const bool inScope = folders.empty() ||
                             std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return isUnder(t.key, f); });
        if (inScope && fileStateOf(t.key) == FileState::Missing) gone.push_back(t.key);
    }
    std::sort(gone.begin(), gone.end(), [](const std::string& a, const std::string& b) { return readingOrderLess(a, b); });
    if (gone.empty()) {
        std::printf("no items whose files are gone\n");
        return ExitOk;
    }
    for (const std::string& key : gone) {
        if (!o.dryRun) library.remove(key);
        std::printf("%s %s\n", o.dryRun ? "would remove" : "removed", printable(key).c_str());
    }
    std::printf("%s %zu item%s whose files are gone\n", o.dryRun ? "would remove" : "removed", gone.size(),
                gone.size() == 1 ? "" : "s");
    return ExitOk;
}

}  // namespace kadrel
