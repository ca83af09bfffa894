/*
 * Counts items by state and by whole BPM as they are added, in a sparse map, and spreads that map
 * into a gapless histogram on request. Asking for the summary changes nothing, so more items may
 * be added afterwards.
 */
#include "host/cli/output/Summary.h"

#include <algorithm>
#include <cmath>

namespace kadrel {

namespace {

// The folded octave the library keeps tempos in, shown when no range is set.
constexpr long kFoldedLow = 73;
constexpr long kFoldedHigh = 145;

}  // namespace

SummaryCounter::SummaryCounter(const std::optional<TempoRange>& range)
    : low_(range ? static_cast<long>(std::floor(range->low())) : kFoldedLow),
      high_(range ? static_cast<long>(std::floor(range->high())) : kFoldedHigh) {}

void SummaryCounter::add(const ListedItem& item) {
    const StoredTrack& t = item.stored;
    ++counts_.items;
    if (t.tempo && t.isUnsettled()) ++counts_.unsettled;
    if (t.isHandSet()) ++counts_.handSet;
    if (item.file == FileState::Missing) ++counts_.missing;
    if (!hasTempo(item)) return;
    ++counts_.withTempo;
    // Rounded down: 72.5 counts in bin 72.
    ++bins_[static_cast<long>(std::floor(*item.shownTempo))];
}

LibrarySummary SummaryCounter::summary() const {
    LibrarySummary out = counts_;
    // Tempos outside the range widen the histogram: with 73 to 145 and an item at 60, it runs from
    // 60 to 145, 86 bins.
    long low = low_, high = high_;
    if (!bins_.empty()) {
        low = std::min(low, bins_.begin()->first);
        high = std::max(high, bins_.rbegin()->first);
    }
    out.binLow = low;
    out.bins.assign(static_cast<std::size_t>(high - low + 1), 0);
    for (const auto& [bpm, count] : bins_) out.bins[static_cast<std::size_t>(bpm - low)] = count;
    return out;
}

}  // namespace kadrel
