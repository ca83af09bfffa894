/*
 * Measures one track and fills a JSON reply with what a commit would have stored. The order is
 * fixed: fingerprint the file, open it, build the filter, play, check the file's identity, then
 * read the result from the filter. The first step that fails puts its reason in the reply and ends
 * the call, so the measured status is set only after all the checks have passed. The choice of
 * module for such a measurement is made here as well.
 */
#include "host/cli/batch/MeasureOnly.h"

#include <cerrno>

#include "host/cli/batch/Interrupt.h"
#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/Library.h"
#include "host/cli/play/ModuleTrack.h"
#include "host/cli/batch/ResultLine.h"
#include "host/cli/tags/BpmTags.h"
#include "platform/win/VariantTime.h"
#include "host/cli/output/Dates.h"

namespace kadrel {

namespace {

// Sets only these two members; whatever earlier steps put in the reply stays there.
void fail(nlohmann::json& reply, const std::string& why) {
    reply["status"] = "failed";
    reply["error"] = why;
}

// The local time now as the commit takes it.
bool commitDate(DATE& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return SystemTimeToVariantTime(&now, &out) != 0;
}

}  // namespace

void measureOnly(ModuleHost& module, const MeasureRequest& r, nlohmann::json& reply) {
    // Taken before the decoder opens the file and compared after playing: the result
    // must describe the content the fingerprint names.
    const std::optional<FileFingerprint> before = fingerprintOf(r.path);
    // errno is read straight after the fingerprint attempt, because another call in between could
    // overwrite it.
    if (!before) return fail(reply, fileProblem(errno));
    ModuleTrack track;
    if (auto why = track.openFile(r.path, reply)) return fail(reply, *why);
    const TrackInfo tags = track.tags();
    if (auto why = track.makeFilter(module, r.key)) return fail(reply, *why);
    IKadrelProgress* progress = track.progress();
    if (!progress) return fail(reply, "the module's filter cannot tell what it would store (no progress interface)");
    // The callback reads the recorded signal, which gives playback a way to notice an interrupt.
    if (auto why = track.play(r.sampleFrames, !r.wholeTracks, reply, [] { return interruptSignal() != 0; }))
        return fail(reply, *why);
    if (identityOf(r.path) != before->identity)
        return fail(reply, "the file changed while it was being measured; nothing was kept (run again to measure it)");

    KadrelProgress now{};
    DATE date = 0;
    if (FAILED(progress->GetProgress(&now))) return fail(reply, "the module's filter did not tell its progress");
    if (!commitDate(date)) return fail(reply, "the clock cannot be read as a date");
    reply["status"] = kMeasuredStatus;
    reply["tempo"] = now.commitTempo;
    // A track that did not settle is still a measured result: its tempo is negative and settled is
    // false.
    reply["settled"] = now.commitTempo >= 0;
    reply["confidence"] = now.confidence;
    // Without an alternative both members are left out of the reply.
    if (const std::optional<AlternativeTempo> a = track.alternativeTo(now.commitTempo)) {
        reply["alternative"] = a->tempo;
        reply["alternativeRatio"] = a->ratio;
    }
    reply["date"] = date;
    reply["dateText"] = formatIsoDate(date);
    reply["fingerprint"] = fingerprintJson(*before);
    // The file is read again for its BPM text only when the first reading saw such a tag.
    reply["tags"] = trackTagsJson(tags, tags.bpmTagSeen ? bpmTagText(r.path) : std::string());
}

std::string moduleWithoutRegistering() {
    const Registration r = readRegistration();
    // A registration whose module file is gone does not count; the bundled module is used instead.
    if (!r.modulePath.empty() && r.moduleExists) return r.modulePath;
    return bundledModulePath();
}

}  // namespace kadrel
