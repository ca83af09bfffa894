/*
 * Measures the tempo of one track through the module's filter and puts the outcome into a JSON
 * reply instead of committing it. measureOnly fingerprints the file, plays it into the filter,
 * checks that the file is still the same, and then reads what a commit would store from the
 * progress interface. Each failing step fills in the reply through fail and ends the run.
 * untilSettled supplies the test that lets playing stop early.
 */
#include "host/cli/MeasureOnly.h"

#include <cerrno>
#include <cstring>

#include "contract/MetadataAcquirer.h"
#include "host/cli/Fingerprint.h"
#include "host/cli/Library.h"
#include "host/cli/ResultLine.h"
#include "host/cli/decode/AudioDecoder.h"
#include "platform/com/ComPtr.h"
#include "platform/win/VariantTime.h"

namespace kadrel {

// The returned watch keeps the bare pointer, so the caller must hold the interface until playing
// ends. A failed progress query counts as not settled, and playing goes on.
PlayWatch untilSettled(IKadrelProgress* progress) {
    if (progress == nullptr) return {};
    return PlayWatch{[progress] {
        KadrelProgress now{};
        return SUCCEEDED(progress->GetProgress(&now)) && now.settled != 0;
    }};
}

namespace {

// Fields already in the reply stay, so a failed reply can still carry the sample rate or the
// seconds played.
void fail(nlohmann::json& reply, const std::string& why) {
    reply["status"] = "failed";
    reply["error"] = why;
}

std::string fileProblem(int error) {
    if (error == EISDIR) return "is a directory";
    if (error == EINVAL) return "not a regular file";
    if (error == ENOENT) return "no such file (it was removed after the batch began)";
    return std::string("cannot read the file: ") + std::strerror(error);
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
    // errno is read at once, before another call can overwrite it.
    if (!before) return fail(reply, fileProblem(errno));
    AudioDecoder decoder;
    if (auto why = decoder.open(r.path)) return fail(reply, *why);
    const PcmFormat& f = decoder.format();
    reply["sampleRate"] = f.sampleRate;
    reply["channels"] = f.channels;

    ComPtr<IBaseFilter> filter = module.createFilter();
    ComPtr<IMetadataAcquirer> acquirer;
    filter.As(IID_IMetadataAcquirer, &acquirer);
    if (!acquirer) return fail(reply, "the module's filter offers no acquirer interface");
    // No commit follows here, but setting the key lets an unusable one fail before the track is
    // played.
    if (!acquirer->SetProperty(ACQUIRER_PROPERTY_ITEM_KEY, r.key.c_str()))
        return fail(reply, r.key.empty() ? "the item key is empty"
                                         : "the item key is longer than the library accepts (259 bytes)");
    ComPtr<IKadrelProgress> progress;
    filter.As(IID_IKadrelProgress, &progress);
    if (!progress) return fail(reply, "the module's filter cannot tell what it would store (no progress interface)");

    // An empty watch sets no stopping test, so wholeTracks plays to the end even after the tempo
    // settles.
    const PlayResult played = playTrack(filter.Get(), decoder, r.sampleFrames, r.wholeTracks ? PlayWatch{} : untilSettled(progress.Get()));
    reply["audioSeconds"] = played.audioSeconds;
    // If playing stops after 30 s of a 240 s track, audioSeconds is 30 and trackSeconds 240.
    // Without a known duration both are 30.
    reply["trackSeconds"] = played.stoppedEarly ? f.durationSeconds.value_or(played.audioSeconds) : played.audioSeconds;
    if (!played.ok) return fail(reply, played.error);
    if (decoder.damaged()) reply["warning"] = decoder.damageReport();
    if (identityOf(r.path) != before->identity)
        return fail(reply, "the file changed while it was being measured; nothing was kept (run again to measure it)");

    // Asked for only after playing, so the numbers cover all the audio that was fed in.
    KadrelProgress now{};
    DATE date = 0;
    if (FAILED(progress->GetProgress(&now))) return fail(reply, "the module's filter did not tell its progress");
    if (!commitDate(date)) return fail(reply, "the clock cannot be read as a date");
    // Set only once every check has passed, so a reply with this status also has the tempo, date
    // and fingerprint.
    reply["status"] = kMeasuredStatus;
    reply["tempo"] = now.commitTempo;
    // A negative commitTempo means no settled tempo: -1 gives false, 128 gives true.
    reply["settled"] = now.commitTempo >= 0;
    reply["confidence"] = now.confidence;
    reply["date"] = date;
    reply["dateText"] = formatIsoDate(date);
    reply["fingerprint"] = fingerprintJson(*before);
}

}  // namespace kadrel

namespace kadrel {

// Chooses the module file by reading the registration only. A registered path counts only while
// its file exists; otherwise the bundled module is used.
std::string moduleWithoutRegistering() {
    const Registration r = readRegistration();
    if (!r.modulePath.empty() && r.moduleExists) return r.modulePath;
    return bundledModulePath();
}

}  // namespace kadrel
