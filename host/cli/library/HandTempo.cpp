/*
 * Turns one hand edit into at most one write to the library. applyHandEdit reads the item once
 * into `before`; that snapshot decides what is allowed and also goes back to the caller. Every
 * check comes ahead of the write, so a refusal leaves the item untouched.
 */
#include "host/cli/library/HandTempo.h"

#include <vector>

#include "contract/KadrelIdentity.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/TempoRange.h"

namespace kadrel {

namespace {

using Outcome = HandEditResult::Outcome;

HandEditResult refused(HandEditResult r, std::string why) {
    r.outcome = Outcome::Refused;
    r.why = std::move(why);
    return r;
}

// Stores `tempo` as set by hand. The detector's value is saved the first time only: a
// second hand-set value must not pass for what the detector found.
HandEditResult setByHand(Library& library, const std::string& key, HandEditResult r, double tempo, bool confirm) {
    // Doubled, halved and alternative tempos pass through here too, so doubling a stored 210 is
    // refused: 420 lies above 400.
    if (!isHandTempo(tempo))
        return refused(std::move(r), "a tempo of " + tempoNumberText(tempo) + " BPM lies outside 20 to 400 BPM");
    std::vector<NumberValue> values = {{TempoAttributeKey, tempo}, {kHandSetKey, kHandSetByHand}};
    // With 128 detected, setting 120 saves 128; setting 125 after that skips this line, so 128
    // stays saved instead of being replaced by 120.
    if (r.before && !r.before->isHandSet() && r.before->tempo) values.push_back({kDetectedTempoKey, *r.before->tempo});
    if (confirm) values.push_back({kConfirmedTempoKey, tempo});
    library.setNumbers(key, values);
    r.outcome = Outcome::Set;
    r.tempo = tempo;
    return r;
}

HandEditResult clear(Library& library, const std::string& key, HandEditResult r) {
    if (!r.before || !r.before->isHandSet()) {
        r.outcome = Outcome::NothingToClear;
        return r;
    }
    if (!r.before->detectedTempo && !r.before->acquired) {
        // Only a hand edit ever wrote this item: clearing it leaves nothing behind.
        library.remove(key);
        r.outcome = Outcome::Removed;
        return r;
    }
    // The item was acquired but no detector value was saved, so "Tempo" becomes -1, which
    // fromStored treats as no tempo.
    r.tempo = r.before->detectedTempo.value_or(-1);
    // The cleared mark, rather than none, is what makes the next acquire measure the track again.
    library.setNumbers(key, {{TempoAttributeKey, r.tempo}, {kHandSetKey, kHandSetCleared}});
    r.outcome = Outcome::Cleared;
    return r;
}

// An edit of the stored tempo: doubled, halved or kept as it is (and confirmed).
HandEditResult fromStored(Library& library, const std::string& key, HandEditResult r, const HandEdit& edit) {
    if (!r.before || !r.before->tempo || *r.before->tempo <= 0)
        return refused(std::move(r), edit.confirm ? "holds no tempo to confirm" : "holds no tempo to double or halve");
    const double stored = *r.before->tempo;
    if (edit.kind == HandEdit::Kind::Double) return setByHand(library, key, std::move(r), stored * 2, edit.confirm);
    if (edit.kind == HandEdit::Kind::Half) return setByHand(library, key, std::move(r), stored / 2, edit.confirm);
    // Only the confirmation is written: the hand-set mark stays as it was, so confirming does not
    // keep acquire from measuring the track.
    if (edit.confirm) library.setNumbers(key, {{kConfirmedTempoKey, stored}});
    r.outcome = Outcome::Confirmed;
    r.tempo = stored;
    return r;
}

}  // namespace

bool isHandTempo(double tempo) { return tempo >= kLowestHandTempo && tempo <= kHighestHandTempo; }

HandEditResult applyHandEdit(Library& library, const std::string& key, const HandEdit& edit) {
    HandEditResult r;
    r.before = library.find(key);
    // A stored item can be edited even when its file is gone; only a key the library does not hold
    // has to name an existing file.
    if (!r.before && !isFile(key))
        return refused(std::move(r), isFolder(key) ? "is a folder; name the tracks in it" : "not in the library");
    switch (edit.kind) {
        case HandEdit::Kind::Tempo: return setByHand(library, key, std::move(r), edit.tempo, edit.confirm);
        case HandEdit::Kind::Clear: return clear(library, key, std::move(r));
        case HandEdit::Kind::Alternative:
            if (!r.before || !r.before->alternative)
                return refused(
                    std::move(r),
                    "holds no alternative tempo (acquire stores one when the detector saw a competing tempo)");
            return setByHand(library, key, std::move(r), *r.before->alternative, edit.confirm);
        case HandEdit::Kind::Double:
        case HandEdit::Kind::Half:
        case HandEdit::Kind::Keep: break;
    }
    return fromStored(library, key, std::move(r), edit);
}

}  // namespace kadrel
