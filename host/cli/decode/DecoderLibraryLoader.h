// Finds and loads the FFmpeg decoder library (libkadrel_ffmpeg.so, in the
// program's library folder) the first time a file needs it, and never before.
//
// Thread-safe: [any thread] may call these at any time; the library is loaded once
// and stays loaded for the life of the process. preloadFfmpegFor runs in the [main process] before the workers are
// forked, so the loaded library survives the fork and each worker uses it as loaded.
#pragma once

#include <string>
#include <vector>

#include "host/cli/decode/DecoderEngine.h"

namespace kadrel {

// The library, or null when it cannot be loaded; then `why` (when given)
// holds the reason, the same one every time.
const DecoderLibrary* ffmpegDecoderLibrary(std::string* why = nullptr);

// Loads the library now when any of `paths` will need it (any file not named
// as a WAV): for a process about to start workers that should find it loaded
// rather than each load it again.
void preloadFfmpegFor(const std::vector<std::string>& paths);

}  // namespace kadrel
