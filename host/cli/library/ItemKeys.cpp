#include "host/cli/library/ItemKeys.h"

#include <cerrno>
#include <sys/stat.h>

#include "host/cli/files/FileKinds.h"
#include "host/cli/files/FileWalker.h"

namespace kadrel {

namespace {

}  // namespace

std::string itemKeyFor(Library& library, const std::string& named) {
    if (isFile(named)) return absolutePath(named);
    if (library.find(named)) return named;
    return absolutePath(named);
}

std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isUnder(const std::string& key, const std::string& folder) {
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (key.compare(0, base.size(), base) != 0) return false;
    if (key.size() == base.size()) return true;
    return base == "/" || key[base.size()] == '/';
}

std::vector<StoredTrack> itemsUnder(const std::vector<StoredTrack>& items, const std::string& folder) {
    std::vector<StoredTrack> out;
    for (const StoredTrack& t : items)
        if (isUnder(t.key, folder)) out.push_back(t);
    return out;
}

FileState fileStateOf(const std::string& key) {
    if (key.empty() || key[0] != '/') return FileState::Unknown;
    struct stat st{};
    if (::stat(key.c_str(), &st) == 0) return FileState::Present;
    // A dangling link counts as gone: there is no track behind it.
    if (errno == ENOENT || errno == ENOTDIR) return FileState::Missing;
    return FileState::Unknown;
}

}  // namespace kadrel
