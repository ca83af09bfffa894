#include "host/cli/library/PathMap.h"

#include <stdexcept>

#include "host/cli/library/ItemKeys.h"

namespace kadrel {

void PathMap::add(const std::string& mapping) {
    const std::size_t eq = mapping.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == mapping.size())
        throw std::invalid_argument("--path-map takes OLD=NEW, two folders; \"" + mapping + "\" is not");
    maps_.push_back({withoutTrailingSlash(mapping.substr(0, eq)), withoutTrailingSlash(mapping.substr(eq + 1))});
}

std::string PathMap::apply(const std::string& key) const {
    const PathMapping* best = nullptr;
    for (const PathMapping& m : maps_)
        if (isUnder(key, m.from) && (best == nullptr || m.from.size() > best->from.size())) best = &m;
    if (best == nullptr) return key;
    std::string rest = key.substr(best->from.size());
    if (best->from == "/" && !rest.empty()) rest = "/" + rest;  // "/" ends in its own separator
    if (best->to == "/" && !rest.empty()) return rest;
    return best->to + rest;
}

}  // namespace kadrel
