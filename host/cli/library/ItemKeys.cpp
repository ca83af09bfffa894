/*
 * Matches what a person names to the keys of stored items, which may be the resolved path or the
 * absolute path as written. itemKeyFor tries these forms for one item, folderForms lists them for
 * a folder, and itemsNamedBy uses both to pick items from a list.
 */
#include "host/cli/library/ItemKeys.h"

#include <cerrno>
#include <sys/stat.h>

#include "host/cli/files/FileKinds.h"
#include "host/cli/files/FileWalker.h"

namespace kadrel {

std::string namedPath(const std::string& named) { return realPathOf(named); }

std::string itemKeyFor(Library& library, const std::string& named) {
    const std::string real = namedPath(named);
    // A name with no file behind it may still be a stored key, so it is tried exactly as given
    // first.
    if (!isFile(named) && library.find(named)) return named;
    if (library.find(real)) return real;
    const std::string absolute = absolutePath(named);
    if (absolute != real && library.find(absolute)) return absolute;
    return real;
}

std::vector<std::string> folderForms(const std::string& folder) {
    std::vector<std::string> forms{withoutTrailingSlash(namedPath(folder))};
    const std::string absolute = withoutTrailingSlash(absolutePath(folder));
    if (absolute != forms.front()) forms.push_back(absolute);
    return forms;
}

std::string withoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A shared prefix is not enough: "/music2/a" starts with "/music" but has "2" where a slash must
// follow. The root is its own slash, so it needs no second one.
bool isUnder(const std::string& key, const std::string& folder) {
    const std::string base = withoutTrailingSlash(folder);
    if (key.compare(0, base.size(), base) != 0) return false;
    if (key.size() == base.size()) return true;
    return base == "/" || key[base.size()] == '/';
}

// The result points into `forms`, so it is valid only as long as that vector is left alone.
const std::string* formHolding(const std::string& key, const std::vector<std::string>& forms) {
    for (const std::string& f : forms)
        if (isUnder(key, f)) return &f;
    return nullptr;
}

std::vector<std::size_t> itemsNamedBy(Library& library, const std::vector<StoredTrack>& items, const std::string& named,
                                      std::string* why) {
    std::vector<std::size_t> found;
    const bool folder = isFolder(named);
    if (!folder) {
        const std::string key = itemKeyFor(library, named);
        for (std::size_t n = 0; n < items.size(); ++n)
            if (items[n].key == key) return {n};
    }
    // A name that matched no single item is tried as a folder too, so a folder gone from the disk
    // still selects the items stored under it.
    const std::vector<std::string> forms = folderForms(named);
    for (std::size_t n = 0; n < items.size(); ++n)
        if (formHolding(items[n].key, forms) != nullptr) found.push_back(n);
    if (found.empty() && why) *why = folder ? "no items in the library under this folder" : "not in the library";
    return found;
}

FileState fileStateOf(const std::string& key) {
    // stat would resolve a relative key against the current directory, so such a key is not looked
    // up.
    if (key.empty() || key[0] != '/') return FileState::Unknown;
    struct stat st {};
    if (::stat(key.c_str(), &st) == 0) return FileState::Present;
    // A dangling link counts as gone: there is no track behind it.
    if (errno == ENOENT || errno == ENOTDIR) return FileState::Missing;
    return FileState::Unknown;
}

}  // namespace kadrel
