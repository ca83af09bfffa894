/*
 * Turns listed items and failed files into JSON text. The listing is streamed: each item becomes a
 * small object, is printed through jsonText and is written to the stream before the next one is
 * built, with the array's brackets and commas added by hand around it. Values that are not known
 * become null, through orNull for optionals and textOrNull for empty strings. The list of failed
 * files is built whole and returned instead.
 */
#include "host/cli/output/ListingJson.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "host/cli/output/Dates.h"
#include "host/cli/output/Export.h"
#include "host/cli/output/JsonText.h"

namespace kadrel {

namespace {

using nlohmann::json;

template <typename T>
json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json listedItemJson(const ListedItem& r) {
    const StoredTrack& t = r.stored;
    json j = {{"key", t.key}};
    j["tempo"] = orNull(r.shownTempo);
    j["storedTempo"] = orNull(t.tempo);
    // Written only when false, so a reader has to take its absence as true.
    if (!r.inLibrary) j["inLibrary"] = false;
    j["settled"] = !t.tempo ? json(nullptr) : json(!t.isUnsettled());
    j["handSet"] = t.isHandSet();
    if (t.isHandSet()) j["detectedTempo"] = orNull(t.detectedTempo);
    j["confidence"] = orNull(t.confidence);
    j["alternative"] = orNull(r.alternative);
    j["alternativeRatio"] = orNull(r.alternativeRatio);
    j["tentative"] = r.tentative;
    j["confirmed"] = r.confirmed;
    j["lastAcquireDate"] = t.acquired ? json(formatDate(*t.acquired)) : json(nullptr);
    j["lastAcquireDateIso"] = t.acquired ? json(formatIsoDate(*t.acquired)) : json(nullptr);
    j["file"] = fileStateText(r.file);
    j["artist"] = textOrNull(r.info.artist);
    j["title"] = textOrNull(r.info.title);
    j["album"] = textOrNull(r.info.album);
    j["genre"] = textOrNull(r.info.genre);
    j["trackNumber"] = textOrNull(r.info.track);
    j["duration"] = orNull(r.info.seconds);
    j["tag"] = orNull(r.tag);
    // Null in two cases: there is no tag, or tagNumber finds no number in it.
    j["tagNumber"] = orNull(r.tag ? tagNumber(*r.tag) : std::nullopt);
    return j;
}

}  // namespace

// The text that dumping the whole array with an indent of 2 gives: each item's own text
// indented by 2 once more.
void printListingJson(std::FILE* out, const std::vector<ListedItem>& items,
                      const std::vector<ListedItem>& notInLibrary) {
    // Shared by both lists, so the opening bracket and the commas come out right even when `items`
    // is empty.
    bool first = true;
    auto put = [&](const ListedItem& r) {
        const std::string text = jsonText(listedItemJson(r), 2);
        std::string line = first ? "[\n  " : ",\n  ";
        first = false;
        line.reserve(line.size() + text.size() + text.size() / 8);
        for (char c : text) {
            line += c;
            // A line break inside a string is escaped in JSON, so each one met here is layout and
            // the added spaces change no value.
            if (c == '\n') line += "  ";
        }
        std::fwrite(line.data(), 1, line.size(), out);
    };
    for (const ListedItem& r : items) put(r);
    for (const ListedItem& r : notInLibrary) put(r);
    // When nothing was put, the opening bracket was never written either, so the empty array is
    // written whole.
    std::fputs(first ? "[]\n" : "\n]\n", out);
}

std::string failedFilesJson(const std::vector<FailedFileEntry>& entries) {
    json out = json::array();
    for (const FailedFileEntry& e : entries)
        out.push_back({{"key", e.key}, {"reason", e.reason}, {"failed", e.failed}, {"file", e.file}});
    return jsonText(out, 2);
}

}  // namespace kadrel
