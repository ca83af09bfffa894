#include "host/cli/decode/DecoderLibraryLoader.h"

#include <algorithm>

#include "host/cli/beside/BesideProgram.h"
#include "host/cli/decode/WavPcmReader.h"

namespace kadrel {
namespace {

struct Loaded {
    const DecoderLibrary* library = nullptr;
    std::string failure;
};

constexpr const char* What = "the FFmpeg decoder library";

Loaded load() {
    Loaded loaded;
    BesideLibrary beside = loadBesideProgram(DecoderLibraryFileName, DecoderLibraryEntryName, What);
    if (beside.entry == nullptr) {
        loaded.failure = std::move(beside.failure);
        return loaded;
    }
    const DecoderLibrary* library = reinterpret_cast<DecoderLibraryEntry>(beside.entry)();
    if (library == nullptr || library->version != DecoderLibraryVersion) {
        loaded.failure = otherBuildFailure(DecoderLibraryFileName, What);
        return loaded;
    }
    loaded.library = library;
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
