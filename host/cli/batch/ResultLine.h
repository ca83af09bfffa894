// The lines of `kadrel acquire --json --no-store`, as `kadrel import` reads them back:
// one line at a time, bounded, and each read by the track codec (TrackCodec.h, which
// names every member; readResultLine). A measured track's line holds "status"
// "measured", "tempo", "settled", "confidence", "alternative" and "alternativeRatio",
// "date" and "dateText", "fingerprint" and "tags" beside the usual members; failed
// tracks and ignored paths have their usual lines (status "failed", "ignored").
// [main process] of import; nothing keeps state.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "host/cli/batch/TrackCodec.h"

namespace kadrel {

// The longest line import reads; anything longer was not written by acquire.
inline constexpr std::size_t kMaxResultLineBytes = 64 * 1024;

enum class LineRead {
    Line,     // `line` holds the next line, without its newline
    TooLong,  // the next line was longer than the limit: read to its end, not kept
    End,      // nothing left (or a read error: see the stream's state)
};
// The next line of `in` into `line`, keeping no more than `limit` bytes of it (and a
// chunk of 4 KiB) at any time: a line of any length costs no more memory than that.
LineRead readBoundedLine(std::istream& in, std::string& line, std::size_t limit = kMaxResultLineBytes);

}  // namespace kadrel
