/*
 * Looks up command-line names one after another in a single item list, carrying on past a miss so
 * that the names after it are still resolved.
 */
#include "host/cli/command/NamedItems.h"

#include <cstdio>

#include "host/cli/library/Failure.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

std::vector<std::vector<std::size_t>> itemsForNames(Library& library, const std::vector<StoredTrack>& items,
                                                    const std::vector<std::string>& names, int& status,
                                                    bool sayMisses) {
    std::vector<std::vector<std::size_t>> found;
    found.reserve(names.size());
    for (const std::string& name : names) {
        std::string why;
        // Stored before the check for emptiness, so that found[n] belongs to names[n] even after a
        // miss.
        found.push_back(itemsNamedBy(library, items, name, &why));
        if (!found.back().empty()) continue;
        if (sayMisses) std::fprintf(stderr, "%s: %s\n", printable(name).c_str(), why.c_str());
        // Set even when the message is suppressed, and not reset by later hits; the caller gives
        // the starting value.
        status = kExitFailed;
    }
    return found;
}

}  // namespace kadrel
