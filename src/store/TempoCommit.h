// The database side of the tempo filter's commit: opens the host's metadata store when
// the filter holds none yet, makes sure the "Tempo" and "Last_Acquire_Date" attributes
// exist, and writes the tempo and the current local date and time for one item.
//
// The filter owns at most one store reference (`*store`). WriteTempo creates and opens
// it on first use and leaves it with the filter whatever happens later, so the next
// commit reuses it; the filter's teardown hands it to ReleaseTempoStore.
#pragma once

#include "host/metastore/IMetadataStore.h"

// Attribute written with the tempo: key (the tempo filter's class identifier in
// hexadecimal), display name and type code.
inline constexpr const char* TempoAttributeKey = "6C3E2A107F414B8DA2C519E0D4B7F352";
inline constexpr const char* TempoAttributeName = "Tempo";
inline constexpr std::int32_t TempoAttributeType = 5;
// Attribute written with the acquisition date: key and display name are the same.
inline constexpr const char* AcquireDateAttributeKey = "Last_Acquire_Date";
inline constexpr std::int32_t AcquireDateAttributeType = 4;

// The tempo filter's class identifier, {6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}.
inline constexpr CLSID TempoFilterClassId = {
    0x6C3E2A10, 0x7F41, 0x4B8D, {0xA2, 0xC5, 0x19, 0xE0, 0xD4, 0xB7, 0xF3, 0x52}};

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
