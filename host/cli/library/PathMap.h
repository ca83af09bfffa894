// `import --path-map OLD=NEW`: the machines that measured a batch may see the music under
// another folder than the machine that imports it. A key (or path) that is OLD or lies
// under it, by whole path components, gets NEW in place of OLD: with /mnt/a=/srv/music,
// /mnt/a/x.flac becomes /srv/music/x.flac and /mnt/ab/x.flac stays as it is. Where
// several maps fit, the longest OLD wins. Keys under no map are kept. A mapped key
// names a file of this machine and goes through namedPath() (ItemKeys.h): a relative
// NEW is taken against the current folder, and links are resolved as acquire does.
// [any thread]; nothing keeps state.
#pragma once

#include <string>
#include <vector>

namespace kadrel {

struct PathMapping {
    std::string from;
    std::string to;
};

class PathMap {
public:
    // "OLD=NEW", split at the first "="; both non-empty. A trailing "/" of either is
    // dropped (but "/" itself is kept). Throws std::invalid_argument.
    void add(const std::string& mapping);
    std::string apply(const std::string& key) const;
    bool empty() const { return maps_.empty(); }

private:
    std::vector<PathMapping> maps_;
};

}  // namespace kadrel
