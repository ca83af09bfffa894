// What a track's file says about itself for lists and playlists: artist, title and
// length, read from the container's header and tags without decoding the audio.
#pragma once

#include <optional>
#include <string>

namespace kadrel::report {

struct TrackFacts {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::optional<double> duration;  // seconds
};

// Empty facts when the file cannot be opened or says nothing. [host thread]
TrackFacts readTrackFacts(const std::string& path);

}  // namespace kadrel::report
