// The library's plain values: what is stored for an item, and an item as it is listed
// and exported. No database behind them: output/ builds tables and pages from these,
// and library/Library.h reads and writes them. [any thread]
#pragma once

#include <optional>
#include <string>

#include "host/cli/decode/DecoderEngine.h"
#include "platform/win/Variant.h"

namespace kadrel {

// A track's tags, as files/TrackInfo.h names them.
using TrackInfo = TrackTags;

// The host's hand-set mark (library/HostAttributes.h, "Kadrel_Hand_Set").
inline constexpr double kHandSetNone = 0;
inline constexpr double kHandSetByHand = 1;
inline constexpr double kHandSetCleared = 2;

struct StoredTrack {
    std::string key;
    std::optional<double> tempo;   // "Tempo"; -1 when the track did not settle
    std::optional<DATE> acquired;  // "Last_Acquire_Date", local time
    // The host's own attributes (host/cli/library/HostAttributes.h).
    std::optional<double> handSet;        // kHandSetNone, kHandSetByHand or kHandSetCleared
    std::optional<double> detectedTempo;  // the detector's value while a hand-set one stands
    std::optional<bool> settled;          // whether the last acquire settled
    std::optional<double> confidence;     // the detector's confidence at the commit
    std::optional<double> taggedBpm;      // what kadrel last wrote into the file's BPM tag
    // The best competing tempo of the committed estimate and its score over the chosen
    // one's (HostAttributes.h); absent when the commit had none.
    std::optional<double> alternative;
    std::optional<double> alternativeRatio;
    std::optional<double> confirmedTempo;  // the "Tempo" a person confirmed by ear
    // The track's tags as acquire last read them; absent for an item stored before tags
    // were kept.
    std::optional<TrackInfo> tags;
    std::optional<std::string> bpmTag;  // the file's BPM tag's text then, when it had one

    bool isHandSet() const;
    // Whether the last acquire did not settle: the stored flag, else a tempo of -1.
    bool isUnsettled() const;
};

enum class FileState {
    Present,  // the key is a path and its file is there
    Missing,  // the key is an absolute path and nothing exists there any more
    Unknown,  // not a path, or it cannot be told (no permission to look)
};
// One item as it is listed and exported: what is stored, the tempo in the user's
// range, and the file's tags as acquire stored them. Listing never opens a file: one
// look at whether it is there is all it costs.
struct ListedItem {
    StoredTrack stored;
    bool inLibrary = true;
    FileState file = FileState::Unknown;
    std::optional<double> shownTempo;  // mapped into the range; absent or -1 as stored
    TrackInfo info;                    // the stored tags; empty for an item stored before them
    std::optional<std::string> tag;    // the stored BPM tag's text, when the file had one
    // The detector's best competing tempo at the commit, mapped into the range as the
    // tempo is, and its score over the chosen tempo's (0 to 1); absent for an item
    // measured before alternatives were kept, or without a competing peak.
    std::optional<double> alternative;
    std::optional<double> alternativeRatio;
    // A measured tempo whose alternative scores at least the tentative threshold, not
    // set by hand and not confirmed by ear.
    bool tentative = false;
    // A person confirmed the tempo now stored by ear (`set --confirm`).
    bool confirmed = false;
};

// Whether the item has a tempo to show: one that settled (or was set by hand).
bool hasTempo(const ListedItem& item);
// The BPM tag's text as a number, when it is one ("119", "128.50").
std::optional<double> tagNumber(const std::string& text);

// "Artist – Title", "Title", or empty; what a player shows.
std::string displayName(const TrackInfo& info);

}  // namespace kadrel
