// One line of `kadrel acquire --json --no-store`, as `kadrel import` reads it back.
// A measured track's line:
//   {"path": …, "key": …, "status": "measured", "tempo": 128.0 | -1.0, "settled": bool,
//    "pathBytes", "keyBytes": the exact bytes of a name that is not UTF-8 (JsonText.h);
//            import takes these over "path" and "key", which show such a name with U+FFFD,
//    "confidence": 0.93 (absent when the module tells none; never below 0),
//    "alternative": 90, "alternativeRatio": 0.62 (the detector's best competing tempo
//            and its score over the chosen one's, play/AlternativeTempo.h; absent when
//            there is none),
//    "date": 46380.7 (the local time of the measurement as a variant date, which is what
//            a commit at that moment stores as "Last_Acquire_Date"),
//    "dateText": "2026-12-24T17:45:12+01:00" (the same, in ISO 8601 with its offset),
//    "fingerprint": {"device", "inode", "size", "modifiedNs", "changedNs", "contentHash"},
//    "tags": {"artist", "title", "album", "genre", "track" (texts, "" when the file has no
//             such tag), "duration" (seconds, or null), "bpmTag" (the BPM tag's text, ""
//             when none)}, what acquire stores for listing (absent in older lines),
//    "seconds", "audioSeconds", "trackSeconds", "sampleRate", "channels"}
// Failed tracks and ignored paths have their usual lines (status "failed", "ignored").
// [any thread]: trackTagsJson in the [worker process] that measured the track,
// readResultLine in the [main process] of import. Nothing keeps state.
#pragma once

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/cli/files/Fingerprint.h"
#include "host/cli/files/TrackInfo.h"
#include "platform/win/Variant.h"

namespace kadrel {

inline constexpr const char* kMeasuredStatus = "measured";

struct MeasuredResult {
    std::string key;
    std::string path;
    double tempo = -1;  // as a commit stores it
    DATE date = 0;
    std::optional<double> confidence;
    std::optional<double> alternative;       // a whole tempo the filter scores
    std::optional<double> alternativeRatio;  // above 0, at most 1; present with `alternative`
    PortableFingerprint fingerprint;
    std::optional<FileIdentity> identity;  // on the measuring machine
    // The key or the path shows U+FFFD and the line has no exact form of it: the line
    // may come from an earlier kadrel, which printed names that are not UTF-8 so, and
    // then names no file.
    bool nameMayBeLossy = false;
    std::optional<TrackInfo> tags;  // absent in a line written before tags were kept
    std::string bpmTag;
};

// The "tags" object of a measured line.
nlohmann::json trackTagsJson(const TrackInfo& tags, const std::string& bpmTag);

// The result a line carries; empty for a well-formed line of a track that was not
// measured (failed, ignored). Throws std::invalid_argument saying what is wrong with a
// line that is no JSON object, lacks a field, or holds a value no commit stores (a
// tempo other than -1 and the whole tempos the filter scores, 73 to 145; a negative
// confidence; a date that is no date).
std::optional<MeasuredResult> readResultLine(const std::string& line);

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
