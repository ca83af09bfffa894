// What `kadrel show` prints as JSON: the listed items (show --json, --format json) and
// the known bad files (show --failed --json).
//
// The listing is one array, indented by 2, of one object per item, its members printed
// in name order. They are "key", the tempo as shown ("tempo", in the user's range) and as stored
// ("storedTempo"), "settled" (null without a tempo), "handSet" with "detectedTempo"
// beside a hand-set tempo, "confidence", "alternative", "alternativeRatio",
// "tentative", "confirmed", "lastAcquireDate" and "lastAcquireDateIso", "file"
// ("present", "missing", "unknown"), the stored tags ("artist", "title", "album",
// "genre", "trackNumber", "duration"), "tag" and "tagNumber"; a value not known is null.
// A name given that stands for no item is listed after the items, with "inLibrary":
// false. Names that are not UTF-8 get their exact bytes beside them (JsonText.h).
// [main process]: show.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/cli/library/StoredTrack.h"

namespace kadrel {

// Writes `items` and then `notInLibrary` to `out` as one JSON array, and a newline. The
// array is written item by item: a whole library as one JSON value would take many
// times its text's memory.
void printListingJson(std::FILE* out, const std::vector<ListedItem>& items,
                      const std::vector<ListedItem>& notInLibrary);

// One known bad file as show --failed lists it.
struct FailedFileEntry {
    std::string key;
    std::string reason;  // why it failed
    std::string failed;  // when, as formatDate writes it
    std::string file;    // "unchanged", "changed" or "missing": the file now against then
};

// The entries as one JSON array of {"failed", "file", "key", "reason"}, indented by 2,
// without a newline at its end.
std::string failedFilesJson(const std::vector<FailedFileEntry>& entries);

}  // namespace kadrel
