// What `kadrel watch` prints: one line per event on standard output, flushed at once
// (for a pipe or the journal). Events: "measured" (with the tempo), "moved" (old and
// new name, how many items), "missing" (a file gone, or moved out of the tree; prune
// decides its removal), "failed" (with the reason), "watching" (the watch is in place
// and the first scan done). Lines start with the local time when standard output is no
// terminal; with --json each is a JSON object with "event", "time" and the rest.
// Names go through the printable-text rule. [main process]
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/cli/batch/TrackMessages.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

class EventLines {
public:
    EventLines(bool asJson, std::optional<TempoRange> range);

    // A track's outcome in acquire: "measured" or "failed" when it says so, "moved" for
    // a gone item found by its fingerprint; nothing for a track skipped as current or
    // known bad.
    void result(const TrackOutcome& r);
    void moved(const std::string& from, const std::string& to, std::size_t items);
    void missing(const std::string& path, std::size_t items);
    void watching(const std::string& roots, std::size_t folders);

private:
    void print(const char* event, const std::string& text, nlohmann::json fields);

    bool json_;
    bool stamped_;
    std::optional<TempoRange> range_;
};

}  // namespace kadrel
