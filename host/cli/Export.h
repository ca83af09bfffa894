// Tables and playlists as other programs read them.
//
// CSV follows RFC 4180: a header row, fields separated by commas, lines ended by CRLF,
// and a field that holds a comma, a double quote, CR or LF enclosed in double quotes,
// with each double quote inside doubled.
//
// M3U8 is the extended playlist in UTF-8: "#EXTM3U" first, then per track an
// "#EXTINF:SECONDS,NAME" line (whole seconds, -1 when unknown; NAME is
// "Artist – Title" where the tags give them, else the file's name) and the file's
// absolute path. A line break in a name or path would split the entry, so such
// characters are written as spaces in names, and paths that hold one are left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kadrel {

// One CSV record (no line end) from its fields.
std::string csvRecord(const std::vector<std::string>& fields);

struct PlaylistEntry {
    std::string path;
    std::string name;
    std::optional<double> seconds;
};

// The whole playlist; `skipped` receives the entries that could not be written.
std::string m3uPlaylist(const std::vector<PlaylistEntry>& entries, std::vector<std::string>* skipped = nullptr);

}  // namespace kadrel
