// What a playlist or a table shows of a track besides its tempo: artist, title and
// length, read from the file's own tags and header
// (FFmpeg's reading of them, through the decoder library).
// Reads the container header only; nothing is decoded. [host thread]
#pragma once

#include <optional>
#include <string>

namespace kadrel {

struct TrackInfo {
    std::string artist;               // empty when the file has no such tag
    std::string title;
    std::optional<double> seconds;    // the declared length, when the file gives one
};

// Nothing (all empty) for a file that cannot be opened or read.
TrackInfo readTrackInfo(const std::string& path);

// "Artist – Title", "Title", or empty; what a player shows.
std::string displayName(const TrackInfo& info);

}  // namespace kadrel
