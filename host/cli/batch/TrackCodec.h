// The one place a track's request and outcome are spelled as JSON members: the
// messages between the parent and its workers (CBOR, every string byte for byte,
// JsonText.h) and the lines of `acquire --json`, which people, `kadrel watch` and
// `kadrel import` read.
//
// An outcome's line, members in the order printed (by name):
//   "alternative", "alternativeRatio": the detector's best competing tempo and its
//        score over the chosen one's (play/AlternativeTempo.h), when there is one,
//   "audioSeconds", "trackSeconds", "sampleRate", "channels": what was played,
//   "confidence", "date", "dateText" (measured only: the local time of the
//        measurement as a variant date, which a commit then stores, and in ISO 8601),
//   "error": why it failed (or, known bad, why it failed before),
//   "fileFault" (failed for what the file holds) with "fileIdentity" (the file as it
//        was opened: "device", "inode", "size", "modifiedNs", "changedNs"),
//   "fingerprint" (measured only: the file identity's five numbers and "contentHash",
//        the 16 hexadecimal digits of Fingerprint.h), "key" (absent when no worker told it),
//   "knownBad", "libraryLocked", "movedFrom", "path", "reason" (of an ignored path),
//   "seconds", "settled", "skipped" (why), "status" ("stored", "skipped", "measured",
//   "failed", "ignored"), "tag" ({"outcome", "reason"}), "tags" (measured only:
//   "artist", "title", "album", "genre", "track" as texts, "duration" in seconds or
//   null, "bpmTag"), "tagsRead", "tempo" (as stored, -1 when not settled), "warning".
// Flags are there only when true; the rest only when known. A name that is not
// UTF-8 gets its exact bytes beside it in the printed line ("pathBytes"), which the
// readers here take over the text.
// [any thread]; nothing keeps state.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/cli/batch/TrackMessages.h"

namespace kadrel {

// The request as a worker's message, and back (throws nlohmann::json::exception on a
// message that is no request).
std::string packRequest(const TrackRequest& request);
TrackRequest unpackRequest(const std::string& message);

// The outcome as a worker's reply, and back (throws nlohmann::json::exception on a
// reply that is no outcome). The reply carries the failure's kind, which no line does.
std::string packOutcome(const TrackOutcome& outcome);
TrackOutcome unpackOutcome(const std::string& message);

// The outcome as its --json line shows it (an object; jsonText prints it), and the
// line printed, without its newline.
nlohmann::json outcomeJson(const TrackOutcome& outcome);
std::string outcomeLine(const TrackOutcome& outcome);

// The outcome a --json line of acquire tells; empty for a line that is no JSON object
// with a "path" and a "status" that acquire prints. The failure's kind is what the
// line shows: Content for a file fault, Locked for a locked library, else File.
std::optional<TrackOutcome> outcomeFromLine(const std::string& line);

// What `kadrel import` stores of a measured track's line (`acquire --json --no-store`),
// checked as strictly as a commit would be: empty for a well-formed line of a track
// that was not measured (failed, ignored). Throws std::invalid_argument saying what is
// wrong with a line that is no JSON object, lacks a member, or holds a value no commit
// stores (a tempo other than -1 and the whole tempos the filter scores, 73 to 145; a
// negative confidence; a date that is no date).
std::optional<MeasuredResult> readResultLine(const std::string& line);

}  // namespace kadrel
