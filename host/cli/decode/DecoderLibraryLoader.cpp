#include "host/cli/decode/DecoderLibraryLoader.h"

#include <dlfcn.h>
#include <mutex>
#include <string_view>

#include <algorithm>
#include <climits>
#include <unistd.h>

#include "host/cli/decode/WavPcmReader.h"

namespace kadrel {
namespace {

struct Loaded {
    const DecoderLibrary* library = nullptr;
    std::string failure;
};

// The folder of the running program, from the kernel's own record of it.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    const std::string_view program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.find_last_of('/');
    return slash == std::string_view::npos ? std::string() : std::string(program.substr(0, slash));
}

Loaded load() {
    Loaded loaded;
    const std::string folder = programFolder();
    if (folder.empty()) {
        loaded.failure = "cannot find the program's own folder, where the FFmpeg decoder library lives";
        return loaded;
    }
    const std::string file = folder + "/" + DecoderLibraryFileName;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.failure = std::string("cannot load the FFmpeg decoder library: ") + (why ? why : file.c_str());
        return loaded;
    }
    auto entry = reinterpret_cast<DecoderLibraryEntry>(::dlsym(handle, DecoderLibraryEntryName));
    const DecoderLibrary* library = entry != nullptr ? entry() : nullptr;
    if (library == nullptr || library->version != DecoderLibraryVersion) {
        ::dlclose(handle);
        loaded.failure = "the FFmpeg decoder library " + file + " belongs to another build of kadrel";
        return loaded;
    }
    loaded.library = library;  // stays loaded: engines it made may outlive any caller
    return loaded;
}

}  // namespace

const DecoderLibrary* ffmpegDecoderLibrary(std::string* why) {
    static const Loaded loaded = load();
    if (loaded.library == nullptr && why != nullptr) *why = loaded.failure;
    return loaded.library;
}

void preloadFfmpegFor(const std::vector<std::string>& paths) {
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !WavPcmReader::namedForIt(p); }))
        ffmpegDecoderLibrary();
}

TrackTags readTrackTags(const std::string& path) {
    const DecoderLibrary* library = ffmpegDecoderLibrary();
    return library != nullptr ? library->readTags(path) : TrackTags{};
}

}  // namespace kadrel
