/*
 * Keeps the loaded library's table in a function-local static, so the first call does the loading,
 * simultaneous callers wait for it, and a failure is remembered rather than tried again.
 */
#include "host/cli/decode/DecoderLibraryLoader.h"

#include <algorithm>

#include "host/cli/beside/BesideProgram.h"
#include "host/cli/decode/WavPcmReader.h"

namespace kadrel {

const DecoderLibrary* ffmpegDecoderLibrary(std::string* why) {
    static const BesideTable<DecoderLibrary> loaded = loadBesideTable<DecoderLibrary>(
        kDecoderLibraryFileName, kDecoderLibraryEntryName, "the FFmpeg decoder library", kDecoderLibraryVersion);
    if (loaded.table == nullptr && why != nullptr) *why = loaded.failure;
    return loaded.table;
}

void preloadFfmpegFor(const std::vector<std::string>& paths) {
    // Called only for its effect on that static; an empty list loads nothing.
    if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !WavPcmReader::namedForIt(p); }))
        ffmpegDecoderLibrary();
}

}  // namespace kadrel
