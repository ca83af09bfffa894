/*
 * Derives per-user folders from the environment and creates folder chains. The environment is read
 * on each call and nothing is cached.
 */
#include "platform/win/UserFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

std::string XdgBaseFolder(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    // An empty or relative value counts as unset.
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    std::string folder = home;
    // Avoids a doubled slash: a HOME of "/" gives "/.config".
    if (folder.back() != '/') folder += '/';
    return folder + homeRelative;
}

std::string UserConfigFolder() { return XdgBaseFolder("XDG_CONFIG_HOME", ".config"); }

std::string UserDataFolder() { return XdgBaseFolder("XDG_DATA_HOME", ".local/share"); }

bool FolderExists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Creates one folder whose parent exists; an existing folder is success.
int createOne(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return 0;
    const int error = errno;
    if (error != EEXIST) return error;
    // EEXIST also arises when another process made the folder first, which is fine, or when a
    // plain file has the name.
    return FolderExists(path) ? 0 : ENOTDIR;
}

}  // namespace

int CreateFolders(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (FolderExists(path)) return 0;
    // Creates parents from the top: for "/a/b/c" the loop makes "/a" and "/a/b", and the last line
    // makes the full path. Folders made before a failure stay.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // A doubled slash would only repeat the prefix just handled.
        if (path[slash - 1] == '/') continue;
        const int error = createOne(path.substr(0, slash));
        if (error != 0) return error;
    }
    return path.back() == '/' ? 0 : createOne(path);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
