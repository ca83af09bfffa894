// What show prints as JSON, pinned to the byte: scripts read these members, and the
// printer writes the listing item by item, so its text must stay the text one dump of
// the whole array would give.

#include "host/cli/output/ListingJson.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/cli/output/Dates.h"

namespace kadrel {
namespace {

// open_memstream lets the printer write to a FILE* as it would to stdout while the text collects
// in memory. The buffer address and size hold their final values only after the stream is flushed
// or closed, so fclose must come before the string is built. The buffer then belongs to the
// caller, who copies it out and frees it.
std::string printed(const std::vector<ListedItem>& items, const std::vector<ListedItem>& notInLibrary) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    printListingJson(out, items, notInLibrary);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// A measured track with every member known, its tempo shown an octave down.
ListedItem measured() {
    ListedItem r;
    r.stored.key = "/m/a \"b\".flac";
    r.stored.tempo = 140;
    r.stored.acquired = 46000.5;
    r.stored.settled = true;
    r.stored.confidence = 0.75;
    r.file = FileState::Present;
    r.shownTempo = 70;
    r.info = {"Art", "Song", "Alb", "Pop", "07/12", 201.5};
    // The leading space tells the two tag members apart: "tag" prints the text as stored, space
    // included, while "tagNumber" prints the 140.5 read from it.
    r.tag = " 140.5";
    r.alternative = 105;
    r.alternativeRatio = 0.5;
    r.tentative = true;
    return r;
}

// Set by hand over what the detector found; its file is gone.
ListedItem handSet() {
    // The settled flag is left unset, yet the expected text has "settled": true. Of the items
    // here, this one alone has a detected tempo, so "detectedTempo" is printed for it and absent,
    // not null, elsewhere. The tag "fast" holds no number, so "tagNumber" is null.
    ListedItem r;
    r.stored.key = "/m/gone.mp3";
    r.stored.tempo = 128;
    r.stored.handSet = kHandSetByHand;
    r.stored.detectedTempo = 64;
    r.file = FileState::Missing;
    r.shownTempo = 128;
    r.tag = "fast";
    r.confirmed = true;
    return r;
}

// Measured, but it did not settle: no settled flag stored, the tempo says it.
ListedItem unsettled() {
    // The file state keeps its default, which prints as "unknown".
    ListedItem r;
    r.stored.key = "/m/c.ogg";
    r.stored.tempo = -1;
    r.shownTempo = -1;
    return r;
}

// Only the key is known. Such an entry prints "inLibrary": false, a member library items do not
// have, and its "settled" is null where the unsettled track's is false.
ListedItem notInLibrary(const std::string& key) {
    ListedItem r;
    r.stored.key = key;
    r.inLibrary = false;
    return r;
}

TEST(ListingJson, PrintsEachItemAsOneDumpOfTheArrayWould) {
    // The expected dates come from the formatters themselves, so this test pins where the dates
    // appear and leaves their format open.
    const std::string date = formatDate(46000.5), iso = formatIsoDate(46000.5);
    // Members print in alphabetical order, so both texts below share this run from "album" to
    // "handSet". They part right after it, where "inLibrary" sorts before "key".
    const std::string nulls =
        R"("album": null,
    "alternative": null,
    "alternativeRatio": null,
    "artist": null,
    "confidence": null,
    "confirmed": false,
    "duration": null,
    "file": "unknown",
    "genre": null,
    "handSet": false,)";
    const std::string unsettledText = "  {\n    " + nulls + R"(
    "key": "/m/c.ogg",
    "lastAcquireDate": null,
    "lastAcquireDateIso": null,
    "settled": false,
    "storedTempo": -1.0,
    "tag": null,
    "tagNumber": null,
    "tempo": -1.0,
    "tentative": false,
    "title": null,
    "trackNumber": null
  })";
    // The byte E9 is not UTF-8 here, so "key" shows a replacement character and "keyBytes" carries
    // the exact name as %E9.
    const std::string missingText = "  {\n    " + nulls + R"(
    "inLibrary": false,
    "key": "/m/caf�.wav",
    "keyBytes": "/m/caf%E9.wav",
    "lastAcquireDate": null,
    "lastAcquireDateIso": null,
    "settled": null,
    "storedTempo": null,
    "tag": null,
    "tagNumber": null,
    "tempo": null,
    "tentative": false,
    "title": null,
    "trackNumber": null
  })";
    struct Case {
        std::vector<ListedItem> items, notInLibrary;
        std::string text;
    };
    // The rows cover each way the two lists can meet: both empty, items alone, items then names,
    // names alone. An empty listing must be "[]" on one line, and a comma must join the last item
    // to the first name but never lead when there are no items.
    const Case cases[] = {
        {{}, {}, "[]\n"},
        {{measured(), handSet()}, {}, R"([
  {
    "album": "Alb",
    "alternative": 105.0,
    "alternativeRatio": 0.5,
    "artist": "Art",
    "confidence": 0.75,
    "confirmed": false,
    "duration": 201.5,
    "file": "present",
    "genre": "Pop",
    "handSet": false,
    "key": "/m/a \"b\".flac",
    "lastAcquireDate": ")" + date + R"(",
    "lastAcquireDateIso": ")" + iso + R"(",
    "settled": true,
    "storedTempo": 140.0,
    "tag": " 140.5",
    "tagNumber": 140.5,
    "tempo": 70.0,
    "tentative": true,
    "title": "Song",
    "trackNumber": "07/12"
  },
  {
    "album": null,
    "alternative": null,
    "alternativeRatio": null,
    "artist": null,
    "confidence": null,
    "confirmed": true,
    "detectedTempo": 64.0,
    "duration": null,
    "file": "missing",
    "genre": null,
    "handSet": true,
    "key": "/m/gone.mp3",
    "lastAcquireDate": null,
    "lastAcquireDateIso": null,
    "settled": true,
    "storedTempo": 128.0,
    "tag": "fast",
    "tagNumber": null,
    "tempo": 128.0,
    "tentative": false,
    "title": null,
    "trackNumber": null
  }
]
)"},
        // The names that stand for no item come after the items, whatever their order.
        {{unsettled()}, {notInLibrary("/m/caf\xe9.wav")}, "[\n" + unsettledText + ",\n" + missingText + "\n]\n"},
        {{}, {notInLibrary("/m/caf\xe9.wav")}, "[\n" + missingText + "\n]\n"},
    };
    for (const Case& c : cases) {
        const std::string text = printed(c.items, c.notInLibrary);
        EXPECT_EQ(text, c.text);
        // The expected texts are written by hand, so a slip copied into both sides would pass the
        // comparison; parsing the output catches it.
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    }
}

// Unlike the listing, this text is returned as a string and ends without a newline.
TEST(ListingJson, KnownBadFilesAreOneArrayWithTheirExactNames) {
    EXPECT_EQ(failedFilesJson({}), "[]");
    EXPECT_EQ(failedFilesJson({{"/m/a.mp3", "not an audio file", "2026-12-22 17:45:12", "unchanged"},
                               {"/m/b\xff.wav", "truncated", "2026-12-23 08:00:00", "missing"}}),
              R"([
  {
    "failed": "2026-12-22 17:45:12",
    "file": "unchanged",
    "key": "/m/a.mp3",
    "reason": "not an audio file"
  },
  {
    "failed": "2026-12-23 08:00:00",
    "file": "missing",
    "key": "/m/b�.wav",
    "keyBytes": "/m/b%FF.wav",
    "reason": "truncated"
  }
])");
}

}  // namespace
}  // namespace kadrel
