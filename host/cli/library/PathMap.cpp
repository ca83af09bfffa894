#include "host/cli/library/PathMap.h"

#include <stdexcept>

#include "host/cli/library/ItemKeys.h"

namespace kadrel {

void PathMap::add(const std::string& mapping) {
    const std::size_t eq = mapping.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == mapping.size())
        throw std::invalid_argument("--path-map takes OLD=NEW, two folders; \"" + mapping + "\" is not");
    // NEW names a folder of this machine, so it goes through the rule every named path
    // does; OLD is a folder as the measuring machine saw it and is taken as written.
    maps_.push_back(
        {withoutTrailingSlash(mapping.substr(0, eq)), withoutTrailingSlash(namedPath(mapping.substr(eq + 1)))});
}

std::string PathMap::apply(const std::string& key) const {
    const PathMapping* best = nullptr;
    for (const PathMapping& m : maps_)
        if (isUnder(key, m.from) && (best == nullptr || m.from.size() > best->from.size())) best = &m;
    if (best == nullptr) return key;
    std::string rest = key.substr(best->from.size());
    if (best->from == "/" && !rest.empty()) rest = "/" + rest;  // "/" ends in its own separator
    // The mapped key names a file of this machine: keyed by its real path, as acquire
    // keys it here.
    if (best->to == "/" && !rest.empty()) return namedPath(rest);
    return namedPath(best->to + rest);
}

}  // namespace kadrel
