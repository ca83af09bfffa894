/*
 * Works out new keys for the items under a folder and notes which are already taken; it changes
 * nothing itself, and a clashing move stays in the list.
 */
#include "host/cli/library/Relocation.h"

#include <set>

#include "host/cli/library/ItemKeys.h"

namespace kadrel {

Relocation relocationOf(const std::vector<StoredTrack>& items, const std::vector<std::string>& fromForms,
                        const std::string& to) {
    std::set<std::string> keys;
    for (const StoredTrack& t : items) keys.insert(t.key);
    Relocation r;
    for (const StoredTrack& t : items) {
        const std::string* base = formHolding(t.key, fromForms);
        if (base == nullptr) continue;
        // For "/", the whole key is appended to keep its slash; otherwise "/a/x" under "/a" adds
        // "/x".
        std::string target = *base == "/" ? to + t.key : to + t.key.substr(base->size());
        if (keys.count(target)) r.clashes.push_back(target);
        r.moves.emplace_back(t.key, std::move(target));
    }
    return r;
}

}  // namespace kadrel
