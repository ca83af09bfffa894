// kadrel show: what the library database holds, with the tracks' tags as acquire stored
// them, picked, ordered and printed as a table, JSON, CSV or an M3U8 playlist. No file is
// opened: each listed file is only looked at, to tell whether it is still there.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include "host/cli/command/Show.h"
#include "host/cli/command/Command.h"
#include "host/cli/command/NamedItems.h"
#include "host/cli/library/Failure.h"
#include "host/cli/output/Export.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/Library.h"
#include "host/cli/output/ListingJson.h"
#include "host/cli/library/ListedItems.h"
#include "host/cli/library/Query.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/files/TrackInfo.h"
#include "host/cli/output/Dates.h"

namespace kadrel {

namespace {

using Row = ListedItem;

// The query language's help, as --where gives it.
constexpr const char* kWhereHelp =
    "Only the items the query matches, e.g. 'artist:daft tempo:118..124 -handset' (fields artist: album: title: "
    "genre: path:, partial and case-blind; tempo:A..B, tempo:>=N, tempo:~N within 4 % of N, N/2 or 2N; states settled "
    "unsettled tentative handset confirmed missing failed, tagdiffers; bare words search artist, title and file "
    "name; \"quoted phrases\"; -TERM negates; all terms must match)";

// The items the user named, in the order named, each once; `status` becomes
// kExitFailed for a name that matches nothing.
std::vector<StoredTrack> pick(Library& library, const std::vector<std::string>& named, bool quietMisses, int& status,
                              std::vector<StoredTrack>& notFound) {
    std::vector<StoredTrack> everything = library.all();
    if (named.empty()) return everything;
    std::vector<StoredTrack> out;
    std::set<std::string> seen;
    auto add = [&](const StoredTrack& t) {
        if (seen.insert(t.key).second) out.push_back(t);
    };
    std::vector<std::vector<std::size_t>> foundPerName =
        itemsForNames(library, everything, named, status, !quietMisses);
    for (std::size_t k = 0; k < named.size(); ++k) {
        std::vector<std::size_t>& found = foundPerName[k];
        // A folder's items in reading order, as a walk of it would give them.
        std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
            return readingOrderLess(everything[a].key, everything[b].key);
        });
        for (const std::size_t n : found) add(everything[n]);
        if (!found.empty()) continue;
        StoredTrack missing;
        missing.key = itemKeyFor(library, named[k]);
        notFound.push_back(missing);
    }
    return out;
}

// --tempo as the query term that matches it against the tempo as shown; empty when not given.
std::string tempoFilterTerm(const std::optional<TempoSpan>& span) {
    return span ? "tempo:" + span->low + ".." + span->high : std::string();
}

// --where with the older filter options as the terms they stand for: one evaluator for all.
std::string queryText(const ShowOptions& o) {
    std::string text = o.where;
    for (const auto& [given, term] :
         {std::pair{o.unsettled, "unsettled"}, std::pair{o.handSet, "handset"}, std::pair{o.missing, "missing"}})
        if (given) text += std::string(" ") + term;
    return text + " " + tempoFilterTerm(o.tempo);
}

// A stable sort through an index: a row is large, and moving rows costs more than
// comparing them.
template <typename Less>
void sortBy(std::vector<Row>& rows, Less less) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(rows[a], rows[b]); });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

void sortRows(std::vector<Row>& rows, ShowOrder order) {
    auto byPath = [](const Row& a, const Row& b) { return readingOrderLess(a.stored.key, b.stored.key); };
    if (order == ShowOrder::Path || order == ShowOrder::Named) {
        sortBy(rows, byPath);
    } else if (order == ShowOrder::Tempo) {
        sortBy(rows, [&](const Row& a, const Row& b) {
            const bool ha = hasTempo(a), hb = hasTempo(b);
            if (ha != hb) return ha;  // tracks without a tempo last
            if (ha && *a.shownTempo != *b.shownTempo) return *a.shownTempo < *b.shownTempo;
            return byPath(a, b);
        });
    } else if (order == ShowOrder::Date) {
        sortBy(rows, [&](const Row& a, const Row& b) {
            const bool ha = a.stored.acquired.has_value(), hb = b.stored.acquired.has_value();
            if (ha != hb) return ha;
            if (ha && *a.stored.acquired != *b.stored.acquired) return *a.stored.acquired < *b.stored.acquired;
            return byPath(a, b);
        });
    }
}

std::string marks(const Row& r) {
    std::string m;
    auto add = [&](bool given, const char* mark) {
        if (given) m += (m.empty() ? "" : ",") + std::string(mark);
    };
    add(r.stored.isHandSet(), "hand-set");
    add(r.tentative, "tentative");
    add(r.confirmed, "confirmed");
    add(r.file == FileState::Missing, "missing");
    return m.empty() ? "-" : m;
}

std::string tagColumn(const Row& r) {
    if (r.file == FileState::Missing) return "missing";
    return r.tag.value_or("-");
}

// The table's columns before TRACK, each with the space after it: TEMPO, CONF, ALT, LAST
// ACQUIRED, TAG and MARK.
constexpr std::size_t kTagColumns = 7;
constexpr std::size_t kLeadColumns = 12 + 7 + 6 + 20 + (kTagColumns + 1) + 17;
constexpr std::size_t kLeastTrackColumns = 5;  // "TRACK"
constexpr std::size_t kLeastItemColumns = 10;  // on a narrower terminal the lines are let run over

// How wide TRACK is and how much of ITEM is shown; no cut when output is not a terminal.
struct TableLayout {
    std::size_t track = kLeastTrackColumns;
    std::optional<std::size_t> item;  // the columns ITEM is cut to
    bool onTerminal = false;
};

// Fits the table into `columns` when it is wider: TRACK gets at most a third of what the
// two name columns have, ITEM the rest, and each is cut to it.
TableLayout layoutFor(const std::vector<std::string>& names, const std::vector<std::string>& keys,
                      std::optional<std::size_t> columns) {
    TableLayout layout;
    std::size_t item = 0;
    for (const std::string& n : names) layout.track = std::max(layout.track, displayWidth(n));
    for (const std::string& k : keys) item = std::max(item, displayWidth(k));
    if (!columns) return layout;
    layout.onTerminal = true;
    const std::size_t room = *columns > kLeadColumns + 1 ? *columns - kLeadColumns - 1 : 0;
    if (layout.track + item <= room) return layout;
    layout.track = std::min(layout.track, std::max(kLeastTrackColumns, room / 3));
    layout.item = std::max(kLeastItemColumns, room > layout.track ? room - layout.track : 0);
    return layout;
}

// `text` filled with spaces to `width` columns.
std::string padded(std::string text, std::size_t width) {
    const std::size_t n = displayWidth(text);
    if (n < width) text.append(width - n, ' ');
    return text;
}

void printTable(const std::vector<Row>& rows) {
    std::vector<std::string> names, keys;
    for (const Row& r : rows) {
        const std::string name = displayName(r.info);
        names.push_back(name.empty() ? "-" : printable(name));
        keys.push_back(printable(r.stored.key));
    }
    const TableLayout layout = layoutFor(names, keys, terminalColumns(STDOUT_FILENO));
    std::printf("%-11s %-6s %-5s %-19s %-7s %-16s %s %s\n", "TEMPO", "CONF", "ALT", "LAST ACQUIRED", "TAG", "MARK",
                padded("TRACK", layout.track).c_str(), "ITEM");
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const Row& r = rows[n];
        const std::string tag = printable(tagColumn(r));
        std::printf("%-11s %-6s %-5s %-19s %s %-16s %s %s\n", tempoText(r).c_str(), confidenceText(r.stored).c_str(),
                    r.alternative ? tempoNumberText(*r.alternative).c_str() : "-",
                    r.stored.acquired ? formatDate(*r.stored.acquired).c_str() : "-",
                    padded(layout.onTerminal ? firstColumns(tag, kTagColumns) : tag, kTagColumns).c_str(),
                    marks(r).c_str(), padded(firstColumns(names[n], layout.track), layout.track).c_str(),
                    (layout.item ? lastColumns(keys[n], *layout.item, "\u2026") : keys[n]).c_str());
    }
}

// The rows in an export format; an item the format has no place for is named on stderr.
void printExport(const ExportFormat& format, const std::vector<Row>& rows) {
    std::vector<LeftOut> leftOut;
    const std::string text = exportText(format, rows, leftOut);
    for (const LeftOut& l : leftOut)
        std::fprintf(stderr, "%s: %s (%s)\n", printable(l.key).c_str(), format.leftOut.c_str(), l.why.c_str());
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The query of --where and the filter options; --where's own errors first, pointing
// into the text as given.
Query showQuery(const ShowOptions& o) {
    try {
        parseQuery(o.where);
        return parseQuery(queryText(o));
    } catch (const std::invalid_argument& e) {
        throw CommandFailure("show", FailureKind::Usage, e.what());
    } catch (const QueryError& e) {
        throw CommandFailure("show", FailureKind::Usage, "--where: " + e.text());
    }
}

// The items picked and matched, in the order asked for.
struct Listing {
    std::vector<Row> rows;
    std::vector<StoredTrack> notFound;  // named, but standing for no item
    bool pickedAny = false;
    int status = kExitOk;  // kExitFailed when a name stood for no item
};

Listing listingOf(Library& library, const ShowOptions& o, const Query& query, const ListingRules& rules,
                  bool quietMisses) {
    Listing listing;
    std::vector<StoredTrack> picked = pick(library, o.keys, quietMisses, listing.status, listing.notFound);
    listing.pickedAny = !picked.empty();
    for (StoredTrack& t : picked) {
        Row r = listedItem(std::move(t), true, rules);
        if (query.matches(r)) listing.rows.push_back(std::move(r));
    }
    if (o.sort != ShowOrder::Named || o.keys.empty()) sortRows(listing.rows, o.sort);
    return listing;
}

// The table, or the line that stands in its place: no library, an empty one, no match.
int printTableOf(const Library& library, const ShowOptions& o, const Listing& listing) {
    if (!library.isOpen() && o.keys.empty()) {
        // Nothing is made here: a command that only reads leaves no trace.
        if (Library::absence(library.path()) == Library::Absence::Gone)
            throw CommandFailure("show", FailureKind::Library, Library::absenceText(library.path()));
        std::printf("%s\n", printable(Library::absenceText(library.path())).c_str());
    } else if (!listing.pickedAny && o.keys.empty()) {
        std::printf("the library holds no tempos yet (%s)\n", printable(library.path()).c_str());
    } else if (listing.rows.empty()) {
        if (listing.pickedAny) std::printf("no item matches\n");
    } else {
        printTable(listing.rows);
    }
    return listing.status;
}

}  // namespace

void addShowOptions(CLI::App& sh, ShowOptions& show) {
    sh.add_option("keys", show.keys,
                  "Item keys, file paths or folders (default: every item); a folder stands for every item under it, "
                  "also once gone; a name that stands for no item is said on stderr and makes the exit status 1");
    sh.add_flag("--json", show.json, "Print JSON (the same as --format json)");
    // The formats of the table and JSON, then every export format, with its help.
    std::vector<std::pair<std::string, ShowFormat>> formats = {{"table", {ShowFormat::Table}},
                                                               {"json", {ShowFormat::Json}}};
    std::string formatHelp = "table, json";
    for (const ExportFormat& f : exportFormats()) {
        formats.push_back({f.name, {ShowFormat::Export, &f}});
        formatHelp += (&f == &exportFormats().back() ? " or " : ", ") + f.name + " (" + f.help + ")";
    }
    addWordOption(sh, "--format", show.format, formats, formatHelp);
    sh.add_option("--where", show.where, kWhereHelp);
    addTempoSpanOption(sh, show.tempo,
                       "Only tempos from LO to HI BPM, inclusive, e.g. 120-128 or 94.5-100 (after --range); one value "
                       "such as 94.5 matches the tempo as the table shows it, rounded to one decimal",
                       "show");
    sh.add_flag("--unsettled", show.unsettled, "Only tracks whose tempo did not settle");
    sh.add_flag("--hand-set", show.handSet, "Only tempos set by hand");
    sh.add_flag("--missing", show.missing, "Only items whose file is gone");
    sh.add_flag("--failed", show.failed, "List the files recorded as known bad, with the reason each failed");
    addWordOption(sh, "--sort", show.sort,
                  {{"tempo", ShowOrder::Tempo}, {"path", ShowOrder::Path}, {"date", ShowOrder::Date}},
                  "tempo, path or date (default: path order)");
    addRangeOption(sh, show.range, "Show tempos in the range LO-HI, e.g. 90-180 (in place of the saved one)", "show");
}

int runShow(const ShowOptions& o) {
    if (o.failed) return runShowFailed(o);
    const ShowFormat::Kind format = o.json ? ShowFormat::Json : o.format.kind;
    const Query query = showQuery(o);
    const ListingRules rules = listingRules(o.range);
    Library library(false);
    const Listing listing = listingOf(library, o, query, rules, format == ShowFormat::Json);
    switch (format) {
        case ShowFormat::Json: {
            std::vector<Row> missing;
            for (const StoredTrack& t : listing.notFound) missing.push_back(listedItem(t, false, rules));
            printListingJson(stdout, listing.rows, missing);
            break;
        }
        case ShowFormat::Export: printExport(*o.format.exported, listing.rows); break;
        case ShowFormat::Table: return printTableOf(library, o, listing);
    }
    return listing.status;
}

CommandBinding showBinding() { return commandOf(addShowOptions, runShow); }

}  // namespace kadrel
