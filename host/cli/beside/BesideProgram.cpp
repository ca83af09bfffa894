#include "host/cli/beside/BesideProgram.h"

#include <climits>
#include <dlfcn.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kadrel {
namespace {

// The folder of the running program.
std::string programFolder() {
    const std::string program = programPath();
    const std::size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// What an installed prefix holds the libraries in, relative to the program's folder.
constexpr const char* kLibraryFolderFromProgram = KADREL_LIBRARY_FOLDER;

std::string findLibraryFolder() {
    const std::string program = programFolder();
    if (program.empty()) return {};
    // The program's folder is the kernel's resolved path, so its ".." is its parent.
    const std::string installed =
        (std::filesystem::path(program) / kLibraryFolderFromProgram).lexically_normal().string();
    struct stat st {};
    if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    return program;
}

}  // namespace

std::string programPath() {
    static const std::string self = [] {
        char path[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
        // A path that fills the buffer may have been cut: no path rather than another one.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::string();
        return std::string(path, static_cast<std::size_t>(length));
    }();
    return self;
}

std::string programLibraryFolder() {
    static const std::string folder = findLibraryFolder();
    return folder;
}

BesideLibrary loadBesideProgram(const char* fileName, const char* entryName, const char* what) {
    BesideLibrary loaded;
    const std::string folder = programLibraryFolder();
    if (folder.empty()) {
        loaded.failure = std::string("cannot load ") + what + ": the program's own folder, where it lives, is unknown";
        return loaded;
    }
    const std::string file = folder + "/" + fileName;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.failure = std::string("cannot load ") + what + ": " + (why ? why : file.c_str());
        return loaded;
    }
    loaded.entry = ::dlsym(handle, entryName);
    if (loaded.entry == nullptr) {
        ::dlclose(handle);
        loaded.failure = otherBuildFailure(file.c_str(), what);
    }
    return loaded;
}

std::string otherBuildFailure(const char* fileName, const char* what) {
    return std::string("cannot load ") + what + ": " + fileName + " belongs to another build of kadrel";
}

}  // namespace kadrel
