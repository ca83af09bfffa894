// kadrel show: what the library database holds, beside what the files' own tags say.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "host/cli/Commands.h"
#include "host/cli/FileWalker.h"
#include "host/cli/JsonText.h"
#include "host/cli/Library.h"
#include "host/cli/TerminalText.h"
#include "host/cli/tags/BpmTags.h"

using nlohmann::json;

namespace kadrel {

namespace {

// stat() follows symbolic links, so a link to a regular file counts as one. A folder, or a path
// that cannot be examined, gives false.
bool isFile(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file's BPM tag, when the key names a file: a number, the raw text, or nothing.
json tagOf(const std::string& key) {
    if (!isFile(key)) return nullptr;
    BpmTagReading t = readBpmTag(key);
    // A failed read, an unsupported format and an absent tag all become null, so the output does
    // not tell them apart.
    if (!t.ok || !t.supported || t.value.state == BpmTagState::Absent) return nullptr;
    // The JSON type carries the distinction onwards: a numeric tag stays a number and other text a
    // string, and runShow() tests that type when it fills the TAG column.
    if (t.value.state == BpmTagState::Number) return t.value.bpm;
    return t.value.text;
}

// A negative tempo is the mark for a track that was measured but did not settle. Others are
// rounded to a whole number, so 127.6 shows as "128".
std::string tempoText(const StoredTrack& t) {
    if (!t.tempo) return "-";
    if (*t.tempo < 0) return "not settled";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", *t.tempo);
    return b;
}

}  // namespace

int runShow(const ShowOptions& o) {
    Library library(false);
    std::vector<StoredTrack> tracks;
    int status = ExitOk;
    if (o.keys.empty()) {
        tracks = library.all();
    } else {
        // An unknown key does not end the loop: the remaining keys are still looked up, in the
        // order given, and only the exit status remembers the miss.
        for (const std::string& named : o.keys) {
            // A key that names an existing file is looked up by its absolute path.
            std::string key = isFile(named) ? absolutePath(named) : named;
            if (auto t = library.find(key)) {
                tracks.push_back(*t);
            } else {
                if (!o.json) std::fprintf(stderr, "%s: not in the library\n", printable(named).c_str());
                // The placeholder carries just its key, so JSON output has one entry for each key
                // asked for. The table leaves it out, having neither tempo nor date.
                StoredTrack missing;
                missing.key = key;
                tracks.push_back(missing);
                status = ExitFailed;
            }
        }
    }

    if (o.json) {
        json out = json::array();
        for (const StoredTrack& t : tracks) {
            json j = {{"key", t.key}};
            // An unsettled tempo goes out as its stored negative number here, where the table has
            // words for it. A missing one is an explicit null, so the member is present in each
            // entry.
            j["tempo"] = t.tempo ? json(*t.tempo) : json(nullptr);
            j["lastAcquireDate"] = t.acquired ? json(formatDate(*t.acquired)) : json(nullptr);
            j["tag"] = tagOf(t.key);
            out.push_back(j);
        }
        std::printf("%s\n", jsonText(out, 2).c_str());
        return status;
    }
    // Reached only when no keys were named, since each named key adds an entry above. JSON output
    // has already returned by then, with an empty array.
    if (tracks.empty()) {
        std::printf("the library holds no tempos yet (%s)\n", printable(library.path()).c_str());
        return status;
    }
    std::printf("%-12s %-19s %-6s %s\n", "TEMPO", "LAST ACQUIRED", "TAG", "ITEM");
    for (const StoredTrack& t : tracks) {
        if (!t.tempo && !t.acquired) continue;
        json tag = tagOf(t.key);
        std::string tagText = tag.is_null() ? "-" : (tag.is_number() ? std::to_string(tag.get<int>()) : tag.get<std::string>());
        // The temporary strings live until printf returns, which keeps their c_str() pointers
        // valid.
        std::printf("%-12s %-19s %-6s %s\n", tempoText(t).c_str(), t.acquired ? formatDate(*t.acquired).c_str() : "-",
                    printable(tagText).c_str(), printable(t.key).c_str());
    }
    return status;
}

}  // namespace kadrel
