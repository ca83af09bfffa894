// A tempo corrected by hand or confirmed by ear, the one way `kadrel set` and `kadrel
// serve` change an item: a hand-set value goes into "Tempo", where the host's library
// shows it; the detector's value is kept beside it (Kadrel_Detected_Tempo) for a later
// clear, and Kadrel_Hand_Set keeps acquire from measuring the track again. A clear puts
// the detector's value back. A confirmation records the tempo that was heard
// (Kadrel_Confirmed_Tempo), which is no lock. [main process]
#pragma once

#include <optional>
#include <string>

#include "host/cli/library/Library.h"

namespace kadrel {

// The tempos a person may set: any number of BPM from 20 to 400.
inline constexpr double kLowestHandTempo = 20;
inline constexpr double kHighestHandTempo = 400;
bool isHandTempo(double tempo);

struct HandEdit {
    enum class Kind {
        Tempo,        // `tempo`
        Double,       // twice the stored tempo
        Half,         // half of it
        Alternative,  // the detector's best competing tempo
        Clear,        // back to the detector's value
        Keep,         // the stored tempo as it is (with `confirm`)
    };
    Kind kind = Kind::Tempo;
    double tempo = 0;      // for Kind::Tempo
    bool confirm = false;  // the tempo the edit leaves was heard and is right
};

struct HandEditResult {
    enum class Outcome {
        Refused,         // nothing written; `why` says so
        NothingToClear,  // a clear of an item that was not set by hand
        Removed,         // a clear of an item that only a hand edit ever wrote: it is gone
        Cleared,         // back to the detector's value (`tempo`, -1 when it never settled)
        Set,             // `tempo` stored as set by hand (and confirmed, when asked)
        Confirmed,       // the stored `tempo` kept, confirmed by ear
    };
    Outcome outcome = Outcome::Refused;
    std::string why;
    std::optional<StoredTrack> before;  // the item as it was
    double tempo = 0;                   // the "Tempo" the item holds now
};

// Makes `edit` on the item `key` and stores it in one transaction. An item not in the
// library is made when `key` names an existing file (a folder or anything else is
// refused). Throws LibraryError when the library cannot be read or written.
HandEditResult applyHandEdit(Library& library, const std::string& key, const HandEdit& edit);

}  // namespace kadrel
