// What a playlist or a table shows of a track besides its tempo: artist, title, album,
// genre, track number and length, from the file's own tags and header as the decoder
// reads them when it opens the file. Acquire keeps them in the library
// (library/HostAttributes.h), so listing never reads a file.
// [main process] or [worker process], on the thread that opens the file.
#pragma once

#include <optional>
#include <string>

#include "host/cli/decode/DecoderEngine.h"

namespace kadrel {

// Each tag empty when the file has no such tag; seconds the declared length, when the
// file gives one.
using TrackInfo = TrackTags;

// The file's tags as the decoder gives them on opening it for measuring (the same rule,
// so an item filled in later holds what a measurement would have stored); nothing is
// decoded beyond the header. Empty when the file cannot be opened as audio.
std::optional<TrackInfo> readTrackInfo(const std::string& path);

}  // namespace kadrel
