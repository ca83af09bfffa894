// Tables and playlists as other programs read them, and the one set of rules by which
// an item of the library becomes a row of such a table or an entry of such a
// playlist; `show --format csv|m3u` and the report page's downloads both follow it.
//
// CSV follows RFC 4180: a header row, fields separated by commas, lines ended by CRLF,
// and a field that holds a comma, a double quote, CR or LF enclosed in double quotes,
// with each double quote inside doubled. The table is meant for spreadsheets: a cell of
// text from outside kadrel (the key, artist, title and tag) that starts with "=", "+",
// "-", "@", a tab or CR, which a spreadsheet would take for a formula, gets an
// apostrophe in front, so it stays text. The numbers kadrel writes itself (a tempo of
// -1 included) are left as they are.
//
// M3U8 is the extended playlist in UTF-8: "#EXTM3U" first, then per track an
// "#EXTINF:SECONDS,NAME" line (whole seconds, -1 when unknown; NAME is
// "Artist – Title" where the tags give them, else the file's name) and the file's
// absolute path. A line break in a name or path would split the entry, so such
// characters are written as spaces in names, and paths that hold one are left out.
// [any thread]; nothing keeps state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/library/StoredTrack.h"

namespace kadrel {

// One CSV record (no line end) from its fields, exactly as given.
std::string csvRecord(const std::vector<std::string>& fields);
// A text cell from outside as a spreadsheet must get it: led by "'" when it starts like
// a formula, else as it is.
std::string spreadsheetText(const std::string& text);

struct PlaylistEntry {
    std::string path;
    std::string name;
    std::optional<double> seconds;
};

inline constexpr const char* kM3uHeader = "#EXTM3U\n";

// The two lines of one entry; nullopt when its path holds a line break.
std::optional<std::string> m3uEntry(const PlaylistEntry& entry);

// The whole playlist; `skipped` receives the entries that could not be written.
std::string m3uPlaylist(const std::vector<PlaylistEntry>& entries, std::vector<std::string>* skipped = nullptr);

// The tempo as a table shows it: "120", "72.5", "not settled", or "-" when none is stored.
std::string tempoText(const ListedItem& item);
// The stored confidence with two decimals, or "-" when none is stored.
std::string confidenceText(const StoredTrack& stored);
// "present", "missing" or "unknown".
const char* fileStateText(FileState state);

// The columns of a table of items (CSV and the like): their names, and an item's cells,
// with the text from outside made safe for spreadsheets.
std::vector<std::string> tableColumns();
std::vector<std::string> tableCells(const ListedItem& item);

// The CSV table: its header record and one record per item, each with its CRLF.
std::string csvHeaderLine();
std::string csvLine(const ListedItem& item);

// The item's playlist entry; nullopt, with `why` saying so, when a playlist has no place
// for it: its file is gone ("the file is gone") or its key is not a path ("not a file
// path"). A path with a line break is refused later, by m3uEntry.
std::optional<PlaylistEntry> playlistEntryOf(const ListedItem& item, std::string* why = nullptr);

// One format kadrel exports items in: `show --format NAME` writes it, and the report
// page offers it as a download of the rows on view, each made by the same `entry`. A
// format added to exportFormats() is there in both, and in show's help.
struct ExportFormat {
    std::string name;       // the --format value: "csv"
    std::string help;       // what show's help says of it
    std::string label;      // the page's link: "Download CSV"
    std::string fileName;   // the download's name: "kadrel.csv"
    std::string mediaType;  // the download's type: "text/csv;charset=utf-8"
    std::string header;     // what comes before the first entry
    // The item's entry, with its line end; nullopt, with `why` saying so, when the format
    // has no place for it.
    std::function<std::optional<std::string>(const ListedItem&, std::string* why)> entry;
    // For items left out: show's words on stderr ("left out of the playlist") and the
    // page's note of why ("file gone or not a path"). Empty when no item is ever left out.
    std::string leftOut;
    std::string leftOutWhy;
};

// Every export format, in the order show's help and the page list them.
const std::vector<ExportFormat>& exportFormats();
// The format named `name`; null when there is none.
const ExportFormat* exportFormat(std::string_view name);

struct LeftOut {
    std::string key;
    std::string why;
};
// The items in `format`, as show writes them: the header, then each item's entry; the
// items without one go into `leftOut`.
std::string exportText(const ExportFormat& format, const std::vector<ListedItem>& items, std::vector<LeftOut>& leftOut);

}  // namespace kadrel
