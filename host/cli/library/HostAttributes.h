// The attributes the host keeps for each item beside the plug-in's "Tempo" and
// "Last_Acquire_Date". They are the host's own: the plug-in never reads or writes them,
// and a library without them reads as it always did. All hold doubles (type code 5).
#pragma once

#include "host/metastore/MetadataStore.h"

namespace kadrel {

// Whether "Tempo" was set by hand: 1 it was (acquire leaves the item alone), 2 it was
// cleared and the next acquire measures the track again, 0 (or absent) neither. The
// metadata store keeps the "Tempo" of an item marked 1 against the plug-in's commit
// (host/metastore/MetadataStore.h).
inline constexpr const char* kHandSetKey = METASTORE_HAND_SET_KEY;
// What the detector stored in "Tempo" before a hand-set value replaced it; `set --clear`
// puts it back. Absent when the item held no tempo when it was first set by hand.
inline constexpr const char* kDetectedTempoKey = "Kadrel_Detected_Tempo";
// 1 when the last acquire settled on a tempo, 0 when the track never settled.
inline constexpr const char* kSettledKey = "Kadrel_Settled";
// How sure the detector was at the commit, 0 to 1.
inline constexpr const char* kConfidenceKey = "Kadrel_Confidence";
// The whole tempo kadrel last wrote into the file's BPM tag. A tag that still holds
// it is kadrel's own and follows the library's tempo; any other is left to whoever
// wrote it (unless tags are forced).
inline constexpr const char* kTaggedBpmKey = "Kadrel_Tagged_Bpm";

inline constexpr double kHandSetNone = 0;
inline constexpr double kHandSetByHand = METASTORE_HAND_SET_BY_HAND;
inline constexpr double kHandSetCleared = 2;

}  // namespace kadrel
