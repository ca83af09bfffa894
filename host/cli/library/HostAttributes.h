// The attributes the host keeps for each item beside the plug-in's "Tempo" and
// "Last_Acquire_Date". They are the host's own: the plug-in never reads or writes them,
// and a library without them reads as it always did. The numbers hold doubles (type
// code 5), the track's tags text (type code 8).
// Constants only: [any thread].
#pragma once

#include "host/cli/library/StoredTrack.h"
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

// The best competing tempo of the estimate the commit stored (a local peak of its
// candidate scores more than 2 BPM from the chosen tempo), in whole BPM as the detector
// scores them, and that peak's score over the chosen tempo's score (above 0, at most
// 1). Written together by every acquire that settles, removed (set to -1) when the
// commit has no such peak or did not settle. Listing marks an item tentative when the
// ratio reaches the saved threshold (ListedItems.h).
inline constexpr const char* kAlternativeKey = "Kadrel_Alternative";
inline constexpr const char* kAlternativeRatioKey = "Kadrel_Alternative_Ratio";
// The "Tempo" a person confirmed by ear (`set --confirm`). The item counts as confirmed
// while "Tempo" still holds this value, so a new measurement that finds another tempo
// is not passed off as checked.
inline constexpr const char* kConfirmedTempoKey = "Kadrel_Confirmed_Tempo";

// What listing shows of a track, read from the file's tags when acquire measured it (or,
// for an item stored before they were kept, when acquire next passed over it), so that
// listing never opens the file. Written together: an item holds all of them (the text
// empty where the file has no such tag) or none. The duration is the declared length in
// seconds, -1 when the file declares none; the BPM tag is the text of the file's BPM tag
// as the tag reader gives it, empty when the file has none.
inline constexpr const char* kArtistKey = "Kadrel_Artist";
inline constexpr const char* kTitleKey = "Kadrel_Title";
inline constexpr const char* kAlbumKey = "Kadrel_Album";
inline constexpr const char* kGenreKey = "Kadrel_Genre";
inline constexpr const char* kTrackNumberKey = "Kadrel_Track_Number";
inline constexpr const char* kDurationKey = "Kadrel_Duration";
inline constexpr const char* kBpmTagKey = "Kadrel_Bpm_Tag";
// FNV-1a of the first and last 64 KiB of the file measured (Fingerprint.h), a 64-bit
// integer holding the hash's bits. With the recorded size and modification time it is
// the file's portable fingerprint: a copy elsewhere (another drive) is known by it.
inline constexpr const char* kContentHashKey = "Kadrel_Content_Hash";
// The identity of the file measured, as IdentityRecords.h records it: 64-bit integers
// holding stat's device, inode and size, and its modification and change times in
// nanoseconds.
inline constexpr const char* kFileDeviceKey = "Kadrel_File_Device";
inline constexpr const char* kFileInodeKey = "Kadrel_File_Inode";
inline constexpr const char* kFileSizeKey = "Kadrel_File_Size";
inline constexpr const char* kFileModifiedNsKey = "Kadrel_File_Modified_Ns";
inline constexpr const char* kFileChangedNsKey = "Kadrel_File_Changed_Ns";

// kHandSetNone, kHandSetByHand and kHandSetCleared are plain values of a stored track
// (StoredTrack.h); the store keeps a hand-set tempo by the same mark.
static_assert(kHandSetByHand == METASTORE_HAND_SET_BY_HAND);

}  // namespace kadrel
