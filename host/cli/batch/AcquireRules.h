// What acquire does with a track before playing it, decided from what the library holds
// of it in the host's own attributes (host/cli/library/HostAttributes.h), and what it records
// after the commit.
// [worker process]: acquire's track worker decides before playing and records after the
// commit; import records in the [main process]. Nothing is kept between calls, so
// nothing depends on a fork.
#pragma once

#include <optional>
#include <string>

#include "host/cli/library/Library.h"
#include "host/cli/play/AlternativeTempo.h"

namespace kadrel {

enum class BeforePlaying {
    AsUsual,   // the usual rule: skip the track when its stored date is current
    Measure,   // measure it whatever its date
    PassOver,  // leave it alone; see `why`
};

struct AcquireRule {
    BeforePlaying what = BeforePlaying::AsUsual;
    const char* why = "";  // for PassOver: "set by hand", "settled before", "not acquired yet"
};

// A tempo set by hand is never measured over, not even with --force, until it is
// cleared; a cleared one is measured again; with `retryUnsettled` only the tracks
// stored as not settled are measured.
AcquireRule ruleBeforePlaying(const std::optional<StoredTrack>& stored, bool retryUnsettled);

// After a commit that stored `stored`: whether it settled, the detector's smoothed
// confidence at the commit (when the module reported one), its alternative (none is
// stored as -1, so an older one does not outlive the tempo it competed with), and the
// end of a cleared hand-set mark. Throws LibraryError when the values cannot be written.
void recordAcquired(Library& library, const StoredTrack& stored, std::optional<double> confidence,
                    const std::optional<AlternativeTempo>& alternative);

// The whole tempo a tag receives for a stored tempo: in `range` ("LO-HI") when given.
int taggedTempo(double stored, const std::string& range);

}  // namespace kadrel
