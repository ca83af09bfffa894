// kadrel relocate OLD NEW: after a library was moved or a drive mounted elsewhere, the
// items keyed under the folder OLD get the same keys under NEW, every value they hold
// included. OLD matches whole path components ("/music/a" does not move "/music/ab").
// All items move in one transaction, and nothing moves when any new key is taken or
// when no item lies under OLD. Both folders go through the one rule for named paths.

#include <CLI/CLI.hpp>
#include <cstdio>

#include "host/cli/command/Relocate.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/Relocation.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

void addRelocateOptions(CLI::App& rl, RelocateOptions& relocate) {
    rl.add_option("old", relocate.from, "The folder the items are keyed under now")->required();
    rl.add_option("new", relocate.to, "The folder they are to be keyed under")->required();
}

int runRelocate(const RelocateOptions& o) {
    if (o.from.empty() || o.to.empty()) {
        throw CommandFailure("relocate", FailureKind::Usage, "give the old and the new folder");
    }
    // The old folder may be gone (that is what relocate is for); items under it are
    // found by its real path, or by the way through a link they were once stored under.
    const std::vector<std::string> fromForms = folderForms(o.from);
    const std::string& from = fromForms.front();
    const std::string to = withoutTrailingSlash(namedPath(o.to));
    if (from == to || isUnder(to, from)) {
        throw CommandFailure("relocate", FailureKind::Usage,
                             to + " lies within " + from + "; give two separate folders");
    }
    Library library(false);
    const auto [moves, clashes] = relocationOf(library.all(), fromForms, to);
    if (moves.empty())
        throw CommandFailure("relocate", FailureKind::Library, "no items under " + from + "; nothing moved");
    if (!clashes.empty()) {
        for (const std::string& c : clashes)
            std::fprintf(stderr, "%s: an item with this key exists already\n", printable(c).c_str());
        throw CommandFailure("relocate", FailureKind::Library,
                             "nothing moved; " + std::to_string(clashes.size()) + " item" +
                                 (clashes.size() == 1 ? "" : "s") + " under " + to + " would replace existing ones");
    }
    library.rename(moves);
    for (const auto& [oldKey, newKey] : moves)
        std::printf("%s -> %s\n", printable(oldKey).c_str(), printable(newKey).c_str());
    std::printf("moved %zu item%s\n", moves.size(), moves.size() == 1 ? "" : "s");
    return kExitOk;
}

CommandBinding relocateBinding() { return commandOf(addRelocateOptions, runRelocate); }

}  // namespace kadrel
