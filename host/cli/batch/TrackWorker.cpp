#include "host/cli/batch/TrackWorker.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>

#include "contract/MetadataAcquirer.h"
#include "host/cli/batch/AcquireRules.h"
#include "host/cli/batch/Interrupt.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/CommitProbe.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/IdentityRecords.h"
#include "host/cli/output/Dates.h"
#include "host/cli/tags/BpmTags.h"
#include "platform/win/VariantTime.h"

namespace kadrel {

namespace {

// The file's BPM tag as listing shows it; the file is opened for it only when its
// header holds a tag that a BPM tag may be in.
std::string bpmTagOf(const std::string& path, const TrackInfo& tags) {
    return tags.bpmTagSeen ? bpmTagText(path) : std::string();
}

// Whether the item holds these tags already, as setTrackTags would store them.
bool holdsTags(const StoredTrack& stored, const TrackInfo& tags, const std::string& bpmTag) {
    if (!stored.tags || stored.bpmTag.value_or("") != bpmTag) return false;
    const TrackInfo& held = *stored.tags;
    const bool sameLength = tags.seconds && *tags.seconds >= 0 ? held.seconds == tags.seconds : !held.seconds;
    return sameLength && held.artist == tags.artist && held.title == tags.title && held.album == tags.album &&
           held.genre == tags.genre && held.track == tags.track;
}

// Below this rate the analysis frames last too long to time a beat: at 1000 Hz a
// 120 BPM loop already reads as 139. Such tracks are still acquired, with a warning.
constexpr std::uint32_t kLowestTimedRate = 2000;

constexpr const char* kChangedWhilePlayed =
    "the file changed while it was being measured; nothing was stored (run again to measure it)";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether Ctrl-C or a termination request came (the worker inherits the handlers).
bool interrupted() { return interruptSignal() != 0; }

std::string lowRateWarning(std::uint32_t rate) {
    return "a sample rate of " + std::to_string(rate) + " Hz is too low to time beats (below " +
           std::to_string(kLowestTimedRate) + " Hz); the tempo is not reliable";
}

// The local time now as the commit takes it.
bool commitDate(DATE& out) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return SystemTimeToVariantTime(&now, &out) != 0;
}

// A failure in opening or playing the file. One the decoder puts down to what the file
// holds fails again until the file changes: the batch records it as known bad
// (FailedFiles.h) with the file as it was opened (`opened`, when known).
void failOnContent(TrackOutcome& o, const std::string& why, bool onTheFile, const FileIdentity* opened) {
    o.fail(onTheFile ? FailureKind::Content : FailureKind::File, why);
    if (onTheFile && opened) o.failedFile = *opened;
}

// A track passed over with the tempo stored for it.
void skipWith(TrackOutcome& o, const std::string& why, const StoredTrack& stored) {
    o.status = TrackStatus::Skipped;
    o.reason = why;
    if (stored.tempo) o.setTempo(*stored.tempo);
}

// An item stored before tags were kept gets them when it is passed over: its tags are
// read (the header only, nothing measured), so listing can show them. A file that
// cannot be read is left for the next run.
void fillInTags(const TrackRequest& r, const StoredTrack& stored, Library& library, TrackOutcome& o) {
    if (stored.tags) return;
    const std::optional<TrackInfo> tags = readTrackInfo(r.path);
    if (!tags) return;
    try {
        library.setTrackTags(r.key, *tags, bpmTagOf(r.path, *tags));
        o.tagsRead = true;
    } catch (const LibraryError&) {
        // Not stored (a read-only library, say): tried again next time.
    }
}

// After a tag write: the tempo written, so that the next run knows the tag for
// kadrel's; and, since tagging makes a new file, its identity, so that the next run
// does not take the track for changed. Should the file already differ from what
// the tag writer left (another program wrote it meanwhile), the old identity stays
// and the next run measures the track again.
void recordTagged(Library& library, const TrackRequest& r, int bpm, const TagWriteResult& w) {
    library.beginBatch();
    try {
        library.setNumbers(r.key, {{kTaggedBpmKey, static_cast<double>(bpm)}});
        const std::optional<FileIdentity> now = identityOf(r.path);
        if (w.outcome == TagWriteOutcome::Written && w.stamp && now && now->modifiedNs == w.stamp->modifiedNs &&
            now->size == w.stamp->size)
            recordIdentity(library, r.key, *now);
        // Listing shows the stored BPM tag; it follows the file's.
        const std::optional<StoredTrack> kept = library.findForAcquire(r.key);
        if (w.outcome == TagWriteOutcome::Written && kept && kept->tags) library.setBpmTag(r.key, std::to_string(bpm));
        library.commitBatch();
    } catch (...) {
        library.rollbackBatch();
        throw;
    }
}

// Writes a settled tempo (hand-set or measured, in the tags' range) into the file's
// tag, provided the file is still the one `looked` at (the one measured). A tag
// that still holds what kadrel last wrote there is kadrel's and follows the tempo;
// another is kept unless tags are forced.
void tag(const TrackRequest& r, const StoredTrack& stored, const FileIdentity& looked, Library& library,
         TrackOutcome& o) {
    if (!r.writeTags) return;
    if (*stored.tempo < 0) {
        o.tag = TagReport{"none", ""};
        return;
    }
    const int bpm = taggedTempo(*stored.tempo, r.range);
    std::optional<int> ours;
    if (stored.taggedBpm) ours = static_cast<int>(std::lround(*stored.taggedBpm));
    TagWriteResult w = writeBpmTag(
        TagWriteRequest{r.path, bpm, r.forceTags, ours, FileNode{looked.device, looked.inode}, stopRequested()});
    if (w.formatUnknown) {
        // It was just played as audio: a container the tag code does not
        // know (Matroska, say) is one without a tag we write.
        w.outcome = TagWriteOutcome::Unsupported;
        w.reason = "its format is none of those we tag";
    }
    // A tag that already holds this tempo is as it should be: nothing to say.
    const bool current =
        w.outcome == TagWriteOutcome::Kept && w.previous.state == BpmTagState::Number && w.previous.bpm == bpm;
    o.tag = TagReport{outcomeName(w.outcome), current ? std::string() : w.reason};
    // --force-tags makes a tag that already holds the tempo kadrel's too.
    if (w.outcome == TagWriteOutcome::Written || (current && r.forceTags)) recordTagged(library, r, bpm, w);
}

// A track whose tempo was set by hand is left as the hand set it (its tag is still
// brought up to date with --write-tags, provided the file is the one `looked` at).
void setByHand(const TrackRequest& r, const StoredTrack& stored, const FileIdentity& looked, Library& library,
               TrackOutcome& o) {
    skipWith(o, "set by hand", stored);
    if (stored.tempo) tag(r, stored, looked, library, o);
}

}  // namespace

TrackOutcome TrackWorker::run(const TrackRequest& r) {
    const auto start = std::chrono::steady_clock::now();
    TrackOutcome o;
    o.path = r.path;
    o.key = r.key;
    try {
        if (r.noStore)
            measureOnly(r, o);
        else
            acquire(r, o);
    } catch (const LibraryLocked& e) {
        o.fail(FailureKind::Locked, e.what());
        library_.reset();
    } catch (const LibraryError& e) {
        o.fail(FailureKind::Library, e.what());
        library_.reset();  // the next track opens the library afresh
    } catch (const ModuleError& e) {
        o.fail(FailureKind::Module, e.what());
        library_.reset();
    } catch (const std::exception& e) {
        o.fail(FailureKind::File, e.what());
        library_.reset();
    }
    o.seconds = secondsSince(start);
    return o;
}

ModuleHost& TrackWorker::module(const std::string& path) {
    if (!host_) host_ = std::make_unique<ModuleHost>(path);
    return *host_;
}

// Opens the file; the outcome gets what it holds, or the failure. `opened` is the file
// as it was looked at just before (none: not known).
bool TrackWorker::open(ModuleTrack& track, const TrackRequest& r, TrackOutcome& o, const FileIdentity* opened) {
    const OpenedTrack got = track.openFile(r.path);
    if (got.reason) return failOnContent(o, *got.reason, got.onTheFile, opened), false;
    o.sampleRate = track.format().sampleRate;
    o.channels = track.format().channels;
    return true;
}

bool TrackWorker::makeFilter(ModuleTrack& track, const TrackRequest& r, TrackOutcome& o) {
    track.makeFilter(module(r.modulePath));
    const std::optional<std::string> why = track.setItemKey(r.key);
    if (why) o.fail(FailureKind::Module, *why);
    return !why;
}

// Plays the opened track; the outcome gets what was played, or the failure.
bool TrackWorker::play(ModuleTrack& track, const TrackRequest& r, bool stopWhenSettled, TrackOutcome& o,
                       const FileIdentity* opened) {
    const PlayedTrack played = track.play(r.sampleFrames, stopWhenSettled, interrupted);
    o.audioSeconds = played.audioSeconds;
    o.trackSeconds = played.trackSeconds;
    if (!played.warning.empty()) o.addWarning(played.warning);
    if (played.interrupted) {
        o.interrupted = true;
        o.fail(FailureKind::Interrupted, *played.reason);
        return false;
    }
    if (played.reason) return failOnContent(o, *played.reason, played.onTheFile, opened), false;
    return true;
}

// acquire --no-store: what a commit would store, read through the progress interface.
void TrackWorker::measureOnly(const TrackRequest& r, TrackOutcome& o) {
    module(r.modulePath);
    // Taken before the decoder opens the file and compared after playing: the result
    // must describe the content the fingerprint names.
    const std::optional<FileFingerprint> before = fingerprintOf(r.path);
    if (!before) return o.fail(FailureKind::File, fileProblem(errno));
    ModuleTrack track;
    if (!open(track, r, o, nullptr)) return;
    const TrackInfo tags = track.tags();
    if (!makeFilter(track, r, o)) return;
    IKadrelProgress* progress = track.progress();
    if (!progress)
        return o.fail(FailureKind::Module,
                      "the module's filter cannot tell what it would store (no progress interface)");
    if (!play(track, r, !r.wholeTracks, o, nullptr)) return;
    if (identityOf(r.path) != before->identity)
        return o.fail(FailureKind::Changed,
                      "the file changed while it was being measured; nothing was kept (run again to measure it)");
    KadrelProgress now{};
    DATE date = 0;
    if (FAILED(progress->GetProgress(&now)))
        return o.fail(FailureKind::Module, "the module's filter did not tell its progress");
    if (!commitDate(date)) return o.fail(FailureKind::File, "the clock cannot be read as a date");
    o.status = TrackStatus::Measured;
    o.setTempo(now.commitTempo);
    o.confidence = now.confidence;
    o.alternative = track.alternativeTo(now.commitTempo);
    o.date = date;
    o.dateText = formatIsoDate(date);
    o.fingerprint = *before;
    o.tags = tags;
    o.bpmTag = bpmTagOf(r.path, tags);
}

void TrackWorker::acquire(const TrackRequest& r, TrackOutcome& o) {
    struct stat st {};
    if (::stat(r.path.c_str(), &st) != 0) return o.fail(FailureKind::File, fileProblem(errno));
    if (S_ISDIR(st.st_mode)) return o.fail(FailureKind::File, "is a directory");
    if (r.afterLock) awaitWriteLock();
    // What the library holds of the track, read once for the three rules below.
    const std::optional<StoredTrack> stored = openLibrary().findForAcquire(r.key);
    bool measure = r.force;
    if (passOver(r, stored, identityFrom(st), measure, o)) return;
    if (!measure && skipCurrent(r, stored, st, o)) return;
    if (!r.force && !stored && takeOverMoved(r, o)) return;
    FileIdentity measured;
    TrackInfo tags;
    if (!playAndCommit(r, !r.wholeTracks, o, measured, tags)) return;
    storeCommitted(r, measured, tags, o);
}

// After the commit: what the host keeps beside the tempo, and the tag.
void TrackWorker::storeCommitted(const TrackRequest& r, const FileIdentity& measured, const TrackInfo& tags,
                                 TrackOutcome& o) {
    Library& library = openLibrary();
    if (!library.isOpen())
        return o.fail(FailureKind::Library, "the tempo was committed but cannot be read back from " + library.path());
    if (const std::optional<StoredTrack> stored = recordBeside(library, r, measured, tags, o))
        tag(r, *stored, measured, library, o);
}

// What the host keeps beside the committed tempo is written in one transaction: all of
// it or, should a write fail, none (the next run then judges the track by its stored
// date, as it does an item stored before identities were kept). The track as stored;
// empty, with the outcome filled in, when nothing of it was recorded.
std::optional<StoredTrack> TrackWorker::recordBeside(Library& library, const TrackRequest& r,
                                                     const FileIdentity& measured, const TrackInfo& tags,
                                                     TrackOutcome& o) {
    // Read before the batch takes the library's write lock.
    const std::string bpmTag = bpmTagOf(r.path, tags);
    // The portable fingerprint, so that a copy of the file elsewhere is known by it
    // once this one is gone (MovedItems.h): read before the transaction, recorded in it.
    const std::optional<FileFingerprint> print =
        hashRecorded(library, r.key, measured) ? std::nullopt : fingerprintOf(r.path);
    library.beginBatch();
    try {
        const std::optional<StoredTrack> stored = library.findForAcquire(r.key);
        if (!stored || !stored->tempo) {
            library.rollbackBatch();
            o.fail(FailureKind::Library, "the tempo was committed but cannot be read back from " + library.path());
            return std::nullopt;
        }
        // `kadrel set` ran while the track was played: the store kept the hand-set
        // tempo against the commit (or it came after it), and the hand's value wins.
        // Nothing of this run's is recorded beside it.
        if (stored->isHandSet()) {
            library.rollbackBatch();
            setByHand(r, *stored, measured, library, o);
            return std::nullopt;
        }
        // The identity of the file as it was opened: should it have changed since the
        // check before the commit, the next run sees another identity and measures again.
        // Values already stored as they are (a track measured again, unchanged) are not
        // written again.
        if (recordedIdentity(library, r.key) != measured) recordIdentity(library, r.key, measured);
        if (print && print->identity == measured) recordContentHash(library, r.key, print->portable);
        recordAcquired(library, *stored, o.confidence, o.alternative);
        // Listing shows these and never opens the file.
        if (!holdsTags(*stored, tags, bpmTag)) library.setTrackTags(r.key, tags, bpmTag);
        library.commitBatch();
        o.status = TrackStatus::Stored;
        o.setTempo(*stored->tempo);
        return stored;
    } catch (...) {
        library.rollbackBatch();
        throw;
    }
}

// A file new to the library (the library holds nothing under its key) that is a gone
// item's file moved (to another drive, say): the item takes the new key with all it
// holds, and nothing is measured. True, with the outcome filled in, when it was so.
bool TrackWorker::takeOverMoved(const TrackRequest& r, TrackOutcome& o) {
    Library& library = openLibrary();
    if (!library.isOpen()) return false;
    const std::optional<FileIdentity> now = identityOf(r.path);
    if (!now || !missing_.mayMatch(library, now->size, now->modifiedNs)) return false;
    const std::optional<FileFingerprint> here = fingerprintOf(r.path);
    bool ambiguous = false;
    const std::optional<std::string> old = here ? missing_.match(library, here->portable, ambiguous) : std::nullopt;
    if (ambiguous) o.addWarning("gone items of more than one file have its fingerprint: measured, not moved");
    if (!old) return false;
    library.beginBatch();
    try {
        library.rename({{*old, r.key}});
        recordIdentity(library, r.key, here->identity);
        library.commitBatch();
    } catch (const LibraryError&) {
        library.rollbackBatch();  // taken meanwhile (by another worker): measured instead
        return false;
    }
    missing_.taken(*old);
    const std::optional<StoredTrack> stored = library.find(r.key);
    o.status = TrackStatus::Skipped;
    o.reason = "moved from " + *old;
    o.movedFrom = *old;
    if (stored && stored->tempo) o.setTempo(*stored->tempo);
    return true;
}

// The host's own attributes decide first (host/cli/batch/AcquireRules.h). True, with the
// outcome filled in, when the track is passed over; `looked` is the file as it was
// looked at before, which a tag write must still find.
bool TrackWorker::passOver(const TrackRequest& r, const std::optional<StoredTrack>& stored, const FileIdentity& looked,
                           bool& measure, TrackOutcome& o) {
    Library& library = openLibrary();
    const AcquireRule rule = ruleBeforePlaying(stored, r.retryUnsettled);
    if (rule.what == BeforePlaying::Measure) measure = true;
    if (rule.what != BeforePlaying::PassOver) return false;
    o.status = TrackStatus::Skipped;
    o.reason = rule.why;
    if (stored) fillInTags(r, *stored, library, o);
    if (!stored || !stored->tempo) return true;
    o.setTempo(*stored->tempo);
    tag(r, *stored, looked, library, o);
    return true;
}

// Plays the track through a new filter of the module and commits it; with
// `stopWhenSettled`, only until the filter says it has settled. False, with the
// outcome filled in, when it failed.
bool TrackWorker::playAndCommit(const TrackRequest& r, bool stopWhenSettled, TrackOutcome& o, FileIdentity& measured,
                                TrackInfo& tags) {
    // Taken before the decoder opens the file, compared again before the commit.
    const std::optional<FileIdentity> opened = identityOf(r.path);
    if (!opened) return o.fail(FailureKind::File, fileProblem(errno)), false;
    ModuleTrack track;
    if (!open(track, r, o, &*opened)) return false;
    tags = track.tags();  // what the decoder read of the header anyway
    if (track.format().sampleRate < kLowestTimedRate) o.addWarning(lowRateWarning(track.format().sampleRate));
    if (!makeFilter(track, r, o) || !play(track, r, stopWhenSettled, o, &*opened)) return false;
    // A file replaced or rewritten while it was played: the tempo may be the old
    // content's, or a mix. Nothing is committed (the filter goes unused), so the
    // stored values and the recorded identity stay as they were and the next run
    // measures the file again.
    if (identityOf(r.path) != opened) return o.fail(FailureKind::Changed, kChangedWhilePlayed), false;
    if (!commit(track, o)) return false;
    measured = *opened;
    return true;
}

// Commits the played track; the outcome gets how sure the detector was, which the
// host keeps beside the tempo (a module without the progress interface tells none).
bool TrackWorker::commit(ModuleTrack& track, TrackOutcome& o) {
    KadrelProgress now{};
    if (track.progress() && SUCCEEDED(track.progress()->GetProgress(&now))) {
        o.confidence = now.confidence;
        o.alternative = track.alternativeTo(now.commitTempo);
    }
    if (auto why = libraryGone()) return o.fail(FailureKind::Library, *why), false;
    if (track.acquirer()->CommitMetadata()) return true;
    const CommitFailure why = explainCommitFailure();
    o.fail(why.locked ? FailureKind::Locked : FailureKind::Library, why.reason);
    return false;
}

// A track whose file has the identity recorded when its stored tempo was measured
// is skipped; fills the outcome if so. An item stored before identities were recorded
// is judged once by its stored date against the file's modification time, and gets
// the file's identity when it is skipped. With --write-tags its tag is still brought
// up to date, so tracks acquired before tags were asked for get them now.
bool TrackWorker::skipCurrent(const TrackRequest& r, const std::optional<StoredTrack>& stored, const struct stat& st,
                              TrackOutcome& o) {
    Library& library = openLibrary();
    if (!stored || !stored->acquired || !stored->tempo) return false;
    const FileIdentity now = identityFrom(st);
    if (const std::optional<FileIdentity> recorded = recordedIdentity(library, r.key)) {
        if (*recorded != now) return false;
    } else {
        if (*stored->acquired < toVariantDate(st.st_mtime)) return false;
        try {
            recordIdentity(library, r.key, now);
        } catch (const LibraryError&) {
            // Not recorded (a read-only library, say): judged by its date again next time.
        }
    }
    o.status = TrackStatus::Skipped;
    o.setTempo(*stored->tempo);
    fillInTags(r, *stored, library, o);
    tag(r, *stored, now, library, o);
    return true;
}

// A track that came back locked is played only once the library can be written
// again: the lock is taken and let go at once, after the store's wait for it. Throws
// LibraryLocked when another program still holds it.
void TrackWorker::awaitWriteLock() {
    Library& library = openLibrary();
    if (!library.isOpen()) return;
    library.beginBatch();
    library.rollbackBatch();
}

// The batch starts only with the library there (runAcquire makes sure). Should its
// file have gone since (a drive unmounted, the file moved away), the module's commit
// would start a new, empty library in its place: the reason not to commit, else none.
std::optional<std::string> TrackWorker::libraryGone() {
    const std::string& path = openLibrary().path();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    return "the library database " + path + " is gone (a drive unmounted, or the file moved away?); nothing was stored";
}

// One connection to the library for the worker's life: opening the database for
// every lookup costs more than the lookups. Until the file exists nothing is kept.
Library& TrackWorker::openLibrary() {
    if (!library_ || !library_->isOpen()) library_ = std::make_unique<Library>(false);
    return *library_;
}

Analysis TrackWorker::analyze(const std::string& path, long sampleFrames,
                              const std::function<std::string()>& modulePath, IKadrelEstimateObserver* observer) {
    Analysis a;
    ModuleTrack track;
    const OpenedTrack opened = track.openFile(path);
    if (opened.reason) return a.failure = opened.reason, a;
    a.format = track.format();
    const std::string where = modulePath();
    track.makeFilter(module(where));
    IKadrelProgress* progress = track.progress();
    if (!progress)
        return a.failure = "the registered Kadrel module " + where +
                           " cannot report estimates (its filter has no progress interface); run `kadrel register` to "
                           "use the module beside this program",
               a;
    track.observe(observer);
    const PlayedTrack played = track.play(sampleFrames, false);
    a.audioSeconds = played.audioSeconds;
    if (played.reason) return a.failure = played.reason, a;
    a.warning = played.warning;
    if (FAILED(progress->GetProgress(&a.result))) a.failure = "the Kadrel module did not report its result";
    return a;
}

}  // namespace kadrel
