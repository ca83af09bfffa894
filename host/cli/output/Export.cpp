#include "host/cli/output/Export.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "host/cli/library/TempoRange.h"
#include "host/cli/output/Dates.h"

namespace kadrel {

namespace {

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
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

std::string numberField(const std::optional<double>& v) { return v ? tempoNumberText(*v) : std::string(); }

// `v` with `decimals` decimals (as "%.*f" prints it), however long the number is.
std::string fixed(double v, int decimals) {
    char quick[64];
    const std::to_chars_result r = std::to_chars(quick, quick + sizeof quick, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) return std::string(quick, r.ptr);
    return fixedDecimalText(v, decimals);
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

std::string spreadsheetText(const std::string& text) {
    constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos) return "'" + text;
    return text;
}

std::optional<std::string> m3uEntry(const PlaylistEntry& e) {
    if (hasLineBreak(e.path)) return std::nullopt;
    const long seconds = e.seconds ? std::lround(*e.seconds) : -1;
    const std::string name = e.name.empty() ? fileName(e.path) : e.name;
    return "#EXTINF:" + std::to_string(seconds) + "," + oneLine(name) + "\n" + e.path + "\n";
}

std::string m3uPlaylist(const std::vector<PlaylistEntry>& entries, std::vector<std::string>* skipped) {
    std::string out = kM3uHeader;
    for (const PlaylistEntry& e : entries) {
        if (std::optional<std::string> entry = m3uEntry(e))
            out += *entry;
        else if (skipped)
            skipped->push_back(e.path);
    }
    return out;
}

std::string tempoText(const ListedItem& item) {
    if (!item.shownTempo) return "-";
    if (*item.shownTempo < 0) return "not settled";
    return tempoNumberText(*item.shownTempo);
}

std::string confidenceText(const StoredTrack& stored) { return stored.confidence ? fixed(*stored.confidence, 2) : "-"; }

const char* fileStateText(FileState state) {
    return state == FileState::Present ? "present" : state == FileState::Missing ? "missing" : "unknown";
}

std::vector<std::string> tableColumns() {
    return {"key",           "tempo",
            "stored_tempo",  "settled",
            "hand_set",      "confidence",
            "last_acquired", "last_acquired_iso",
            "artist",        "title",
            "duration",      "tag",
            "file",          "album",
            "genre",         "track_number",
            "alternative",   "alternative_ratio",
            "tentative",     "confirmed"};
}

std::vector<std::string> tableCells(const ListedItem& item) {
    const StoredTrack& t = item.stored;
    const std::string settled = !t.tempo ? "" : t.isUnsettled() ? "no" : "yes";
    const std::string duration = item.info.seconds ? fixed(*item.info.seconds, 3) : std::string();
    return {spreadsheetText(t.key),
            hasTempo(item) ? numberField(item.shownTempo) : std::string(),
            numberField(t.tempo),
            settled,
            t.isHandSet() ? "yes" : "no",
            t.confidence ? confidenceText(t) : std::string(),
            t.acquired ? formatDate(*t.acquired) : std::string(),
            t.acquired ? formatIsoDate(*t.acquired) : std::string(),
            spreadsheetText(item.info.artist),
            spreadsheetText(item.info.title),
            duration,
            spreadsheetText(item.tag.value_or("")),
            fileStateText(item.file),
            spreadsheetText(item.info.album),
            spreadsheetText(item.info.genre),
            spreadsheetText(item.info.track),
            numberField(item.alternative),
            item.alternativeRatio ? fixed(*item.alternativeRatio, 2) : std::string(),
            item.tentative ? "yes" : "no",
            item.confirmed ? "yes" : "no"};
}

std::string csvHeaderLine() { return csvRecord(tableColumns()) + "\r\n"; }

std::string csvLine(const ListedItem& item) { return csvRecord(tableCells(item)) + "\r\n"; }

std::optional<PlaylistEntry> playlistEntryOf(const ListedItem& item, std::string* why) {
    if (item.file != FileState::Present) {
        if (why) *why = item.file == FileState::Missing ? "the file is gone" : "not a file path";
        return std::nullopt;
    }
    return PlaylistEntry{item.stored.key, displayName(item.info), item.info.seconds};
}

namespace {

std::optional<std::string> playlistLines(const ListedItem& item, std::string* why) {
    const std::optional<PlaylistEntry> e = playlistEntryOf(item, why);
    if (!e) return std::nullopt;
    std::optional<std::string> lines = m3uEntry(*e);
    if (!lines && why) *why = "a line break in its path";
    return lines;
}

}  // namespace

const std::vector<ExportFormat>& exportFormats() {
    static const std::vector<ExportFormat> formats = {
        {"csv", "for spreadsheets: a text cell starting with = + - @ gets a ' so it stays text", "Download CSV",
         "kadrel.csv", "text/csv;charset=utf-8", csvHeaderLine(),
         [](const ListedItem& item, std::string*) { return std::optional<std::string>(csvLine(item)); }, "", ""},
        {"m3u", "an M3U8 playlist", "Download M3U8", "kadrel.m3u8", "audio/x-mpegurl;charset=utf-8", kM3uHeader,
         playlistLines, "left out of the playlist", "file gone or not a path"},
    };
    return formats;
}

const ExportFormat* exportFormat(std::string_view name) {
    for (const ExportFormat& f : exportFormats())
        if (f.name == name) return &f;
    return nullptr;
}

std::string exportText(const ExportFormat& format, const std::vector<ListedItem>& items,
                       std::vector<LeftOut>& leftOut) {
    std::string out = format.header;
    for (const ListedItem& item : items) {
        std::string why;
        if (std::optional<std::string> entry = format.entry(item, &why))
            out += *entry;
        else
            leftOut.push_back({item.stored.key, why});
    }
    return out;
}

}  // namespace kadrel
