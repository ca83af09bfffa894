// The database side of the tempo filter's commit: opens the host's metadata store when
// the filter holds none yet, makes sure the "Tempo" and "Last_Acquire_Date" attributes
// exist, and writes the tempo and the current local date and time for one item.
//
// The filter owns at most one store reference (`*store`). WriteTempo creates and opens
// it on first use and leaves it with the filter whatever happens later, so the next
// commit reuses it; the filter's teardown hands it to ReleaseTempoStore.
#pragma once

#include "contract/IMetadataStore.h"
#include "contract/KadrelIdentity.h"

// [host thread] Writes "Tempo" (the tempo cut toward zero to a whole number and stored as
// a double; -1 for a tempo that is not a number or lies beyond the 32-bit integer range)
// and "Last_Acquire_Date" (now, local time) for `itemKey`, a key of at most 259 bytes.
// When *store is null a store is created through the support library and opened on the
// database path; a store that cannot be opened is released and *store stays null.
// Returns 1 when both values are stored, 0 on any failure (an empty or null item key
// fails: the store refuses it). Takes no lock.
int WriteTempo(IMetadataStore** store, const char* itemKey, float tempo);

// [host thread] Closes and releases the filter's store reference, if any, and nulls it.
void ReleaseTempoStore(IMetadataStore** store);
