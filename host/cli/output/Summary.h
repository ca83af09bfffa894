// The counts per state and the tempo histogram of the items a command lists
// (output/report/LibrarySummary.h), by the rules show lists them by: the listed item and
// its tempo in the range as library/ListedItems.h makes it, its states and whether it
// has a tempo as library/StoredTrack.h tells them. So the report page, show and any
// later summary tell the same numbers. [any thread]
#pragma once

#include <map>
#include <optional>

#include "host/cli/library/StoredTrack.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/output/report/LibrarySummary.h"

namespace kadrel {

// Counts items one by one, so a listing need not keep them all.
class SummaryCounter {
public:
    explicit SummaryCounter(const std::optional<TempoRange>& range);
    void add(const ListedItem& item);
    LibrarySummary summary() const;

private:
    LibrarySummary counts_;
    long low_;
    long high_;
    std::map<long, std::size_t> bins_;  // whole BPM → items
};

}  // namespace kadrel
