// What a playlist or a table shows of a track besides its tempo: artist, title and
// length, read from the file's own tags and header
// (FFmpeg's reading of them, through the decoder library).
// Reads the container header only; nothing is decoded. [host thread]
#pragma once

#include <string>

#include "host/cli/decode/DecoderEngine.h"

namespace kadrel {

// artist and title empty when the file has no such tag; seconds the declared
// length, when the file gives one.
using TrackInfo = TrackTags;

// Nothing (all empty) for a file that cannot be opened or read.
TrackInfo readTrackInfo(const std::string& path);

// "Artist – Title", "Title", or empty; what a player shows.
std::string displayName(const TrackInfo& info);

}  // namespace kadrel
