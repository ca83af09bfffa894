/*
 * Builds CSV records and extended M3U playlists as returned strings; writing them out and ending
 * each CSV line is left to the caller.
 */
#include "host/cli/Export.h"

#include <cmath>

namespace kadrel {

namespace {

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // With the enclosing quotes, say "hi" becomes "say ""hi""".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string csvRecord(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csvField(fields[i]);
    }
    return out;
}

std::string m3uPlaylist(const std::vector<PlaylistEntry>& entries, std::vector<std::string>* skipped) {
    std::string out = "#EXTM3U\n";
    for (const PlaylistEntry& e : entries) {
        // A path, unlike a name, cannot have its line break replaced by a space: it would then
        // point to another file.
        if (hasLineBreak(e.path)) {
            if (skipped) skipped->push_back(e.path);
            continue;
        }
        // Rounds to the nearest second, halves away from zero: 215.5 becomes 216.
        const long seconds = e.seconds ? std::lround(*e.seconds) : -1;
        const std::string name = e.name.empty() ? fileName(e.path) : e.name;
        out += "#EXTINF:" + std::to_string(seconds) + "," + oneLine(name) + "\n" + e.path + "\n";
    }
    return out;
}

}  // namespace kadrel
