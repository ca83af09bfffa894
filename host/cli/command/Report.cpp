// kadrel report: the library (or the items named) as one HTML page with a tempo
// histogram and a table to sort, filter and export.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/cli/command/Report.h"
#include "host/cli/command/Command.h"
#include "host/cli/command/NamedItems.h"
#include "host/cli/library/Failure.h"
#include "host/cli/output/Export.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ListedItems.h"
#include "host/cli/library/Query.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/output/report/Page.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/output/Dates.h"
#include "host/cli/output/Summary.h"

namespace kadrel {

namespace {

using report::ReportItem;

// One stored item as a row of the page, by the rules `show` lists and exports it by.
ReportItem itemFor(const ListedItem& listed) {
    const StoredTrack& t = listed.stored;
    ReportItem i;
    i.path = t.key;
    i.name = displayName(listed.info);
    if (hasTempo(listed)) i.tempo = listed.shownTempo;
    i.tempoText = tempoText(listed);
    i.confidence = t.confidence;
    i.confidenceText = confidenceText(t);
    if (t.tempo) i.settled = !t.isUnsettled();
    i.handSet = t.isHandSet();
    i.missing = listed.file == FileState::Missing;
    i.alternative = listed.alternative;
    i.alternativeRatio = listed.alternativeRatio;
    i.tentative = listed.tentative;
    i.confirmed = listed.confirmed;
    i.tag = listed.tag;
    if (listed.tag) i.tagNumber = tagNumber(*listed.tag);
    if (t.acquired) i.acquired = formatDate(*t.acquired);
    i.exports.reserve(exportFormats().size());
    for (const ExportFormat& f : exportFormats()) i.exports.emplace_back(f.name, f.entry(listed, nullptr));
    return i;
}

std::string now() { return formatDate(toVariantDate(std::time(nullptr))); }

Query reportQuery(const std::string& where) {
    try {
        return parseQuery(where);
    } catch (const QueryError& e) {
        throw CommandFailure("report", FailureKind::Usage, "--where: " + e.text());
    }
}

// The items named (every item when none is), each once, in reading order; `status`
// becomes kExitFailed for a name that stands for no item.
std::vector<StoredTrack> chosenItems(Library& library, const std::vector<std::string>& names, int& status) {
    std::vector<StoredTrack> stored = library.all();
    std::vector<StoredTrack> chosen;
    if (names.empty()) {
        chosen = std::move(stored);
    } else {
        std::vector<bool> taken(stored.size(), false);
        for (const std::vector<std::size_t>& found : itemsForNames(library, stored, names, status))
            for (const std::size_t n : found) {
                if (!taken[n]) chosen.push_back(stored[n]);
                taken[n] = true;
            }
    }
    // Sorted through an index: moving whole items costs more than comparing their keys.
    std::vector<std::size_t> order(chosen.size());
    for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return readingOrderLess(chosen[a].key, chosen[b].key); });
    std::vector<StoredTrack> sorted;
    sorted.reserve(chosen.size());
    for (const std::size_t n : order) sorted.push_back(std::move(chosen[n]));
    return sorted;
}

// The page's model: the chosen items the query matches, with their summary.
report::ReportModel reportModel(const Library& library, std::vector<StoredTrack> chosen, const Query& query,
                                const ListingRules& rules) {
    const std::optional<TempoRange>& range = rules.range;
    report::ReportModel model;
    model.database = library.path();
    model.generated = now();
    if (range) model.range = report::ReportRange{range->low(), range->high(), range->text()};
    for (const ExportFormat& f : exportFormats())
        model.downloads.push_back({f.name, f.label, f.fileName, f.mediaType, f.header, f.leftOutWhy});
    model.items.reserve(chosen.size());
    SummaryCounter summary(range);
    for (StoredTrack& item : chosen) {
        const ListedItem listed = listedItem(std::move(item), true, rules);
        if (!query.matches(listed)) continue;
        summary.add(listed);
        model.items.push_back(itemFor(listed));
    }
    model.summary = summary.summary();
    return model;
}

}  // namespace

void addReportOptions(CLI::App& rep, ReportOptions& report) {
    rep.add_option("names", report.names,
                   "Item keys, files or folders (default: every item), taken as show takes them; a name that stands "
                   "for no item makes the exit status 1");
    rep.add_option("--where", report.where, "Only the items the query matches, in the language of show --where");
    rep.add_option("-o,--output", report.output, "The page to write (default: kadrel-report.html; -: standard output)");
}

int runReport(const ReportOptions& o) {
    // Read first: a page without its charting library is not worth making.
    const std::string chart = report::chartJsScript();
    const ListingRules rules = listingRules();
    const Query query = reportQuery(o.where);
    Library library(false);
    if (!library.isOpen() && o.names.empty()) {
        // No page of nothing, and nothing made where the library would be.
        if (Library::absence(library.path()) == Library::Absence::Gone)
            throw CommandFailure("report", FailureKind::Library, Library::absenceText(library.path()));
        std::printf("%s\n", printable(Library::absenceText(library.path())).c_str());
        return kExitOk;
    }
    int status = kExitOk;
    const report::ReportModel model = reportModel(library, chosenItems(library, o.names, status), query, rules);
    report::writePage(o.output, report::reportPage(model, chart));
    if (o.output != "-")
        std::printf("%s: %zu item%s\n", printable(o.output).c_str(), model.items.size(),
                    model.items.size() == 1 ? "" : "s");
    return status;
}

CommandBinding reportBinding() { return commandOf(addReportOptions, runReport); }

}  // namespace kadrel
