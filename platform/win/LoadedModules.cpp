/*
 * Finds loaded modules by name, address or handle by asking the dynamic loader, and loads none
 * itself: every dlopen here has RTLD_NOLOAD or a null name. Candidate files come from a
 * dl_iterate_phdr walk, and a module's identity comes from its link_map, which can be reached from
 * a handle as well as from an address. Nothing is cached, so an answer holds for the moment of the
 * call.
 */
#include "platform/win/LoadedModules.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace loaded_modules {

namespace {

int collectName(struct dl_phdr_info* info, std::size_t /*size*/, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        names->emplace_back(info->dlpi_name);
    }
    // Zero keeps dl_iterate_phdr going; any other value would end the walk at this module.
    return 0;
}

// File paths of the loaded libraries (the host program, which has none, excluded).
std::vector<std::string> loadedFiles() {
    std::vector<std::string> names;
    dl_iterate_phdr(&collectName, &names);
    return names;
}

// The result points into `path`, so it must not outlive that string.
const char* baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

struct link_map* linkMapOf(void* handle) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

struct link_map* linkMapContaining(const void* address) {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return map;
}

std::string programFile() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

void* mainProgram() { return dlopen(nullptr, RTLD_LAZY); }

void* openLoaded(const char* name) {
    if (void* bySoname = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) return bySoname;
    // dlopen compares names exactly; this pass ignores case, so "LibFoo.so" can find
    // "/opt/libfoo.so".
    for (const std::string& file : loadedFiles()) {
        if (strcasecmp(baseName(file), name) == 0) {
            if (void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD)) return handle;
        }
    }
    return nullptr;
}

void* openContaining(const void* address) {
    struct link_map* map = linkMapContaining(address);
    if (map == nullptr) return nullptr;
    void* program = mainProgram();
    // The program is recognised by its link_map, since its l_name is empty and names no file to
    // reopen.
    if (map == linkMapOf(program)) return program;
    return dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

// Only compares `handle`, never hands it to the loader. Reopening a loaded file yields the same
// handle, so pointer equality decides; each reference taken for the comparison is closed again,
// even after a match.
bool isLoaded(void* handle) {
    if (handle == nullptr) return false;
    if (handle == mainProgram()) return true;
    bool found = false;
    for (const std::string& file : loadedFiles()) {
        void* candidate = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (candidate == nullptr) continue;
        found = found || candidate == handle;
        dlclose(candidate);
    }
    return found;
}

std::string programFolder() {
    const std::string file = programFile();
    const auto slash = file.rfind('/');
    // "/opt/app/host" gives "/opt/app"; "/host" gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string fileOf(void* handle) {
    struct link_map* map = linkMapOf(handle);
    if (map == nullptr) return {};
    if (map->l_name == nullptr || map->l_name[0] == '\0') return programFile();
    if (map->l_name[0] == '/') return map->l_name;
    char resolved[PATH_MAX];
    return ::realpath(map->l_name, resolved) != nullptr ? std::string(resolved)
                                                        : std::string(map->l_name);
}

bool contains(void* handle, const void* address) {
    struct link_map* own = linkMapOf(handle);
    return own != nullptr && linkMapContaining(address) == own;
}

}  // namespace loaded_modules
