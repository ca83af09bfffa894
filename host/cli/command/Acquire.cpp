// kadrel acquire: the main job. Every track is played through the Kadrel filter
// in a worker process and committed to the library database; the parent hands
// out the tracks, prints one line per track in the order they were named, and
// sums up.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "contract/KadrelProgress.h"
#include "contract/MetadataAcquirer.h"
#include "host/cli/batch/AcquireRules.h"
#include "host/cli/batch/FailedFiles.h"
#include "host/cli/library/CommitProbe.h"
#include "host/cli/command/Commands.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/FileWalker.h"
#include "host/cli/files/TrackInfo.h"
#include "host/cli/batch/Interrupt.h"
#include "host/cli/batch/LockWait.h"
#include "host/cli/library/LockHolder.h"
#include "host/cli/output/JsonText.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/MovedItems.h"
#include "host/cli/files/Fingerprint.h"
#include "host/cli/batch/MeasureOnly.h"
#include "host/cli/play/ModuleTrack.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/batch/Progress.h"
#include "host/cli/batch/RequestList.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/library/IdentityRecords.h"
#include "host/cli/play/TrackPlayer.h"
#include "host/cli/batch/WorkerPool.h"
#include "host/cli/decode/AudioDecoder.h"
#include "host/cli/decode/AudioProbe.h"
#include "host/cli/decode/DecoderLibraryLoader.h"
#include "host/cli/tags/BpmTags.h"
#include "host/cli/tags/TagLibrary.h"
#include "platform/com/ComPtr.h"
#include "host/cli/output/Dates.h"

using nlohmann::json;

namespace kadrel {

namespace {

// Below this rate the analysis frames last too long to time a beat: at 1000 Hz a
// 120 BPM loop already reads as 139. Such tracks are still acquired, with a warning.
constexpr std::uint32_t kLowestTimedRate = 2000;

// What a worker reports for one track.
enum class TrackStatus { Stored, Skipped, Failed };

const char* statusName(TrackStatus s) {
    switch (s) {
        case TrackStatus::Stored: return "stored";
        case TrackStatus::Skipped: return "skipped";
        case TrackStatus::Failed: return "failed";
    }
    return "failed";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TrackRequest {
    std::string path;
    std::string key;
    std::string modulePath;
    bool force = false;
    long sampleFrames = 0;
    bool writeTags = false;
    bool forceTags = false;
    bool wholeTracks = false;
    bool retryUnsettled = false;
    std::string range;       // the tags' tempo range, "LO-HI"; empty: the stored tempo
    bool noStore = false;    // measure only (MeasureOnly.h)
    bool afterLock = false;  // came back locked before: the library must be free before it is played
};

json requestJson(const TrackRequest& r) {
    return {{"path", r.path},
            {"key", r.key},
            {"module", r.modulePath},
            {"force", r.force},
            {"sampleFrames", r.sampleFrames},
            {"writeTags", r.writeTags},
            {"forceTags", r.forceTags},
            {"wholeTracks", r.wholeTracks},
            {"retryUnsettled", r.retryUnsettled},
            {"range", r.range},
            {"noStore", r.noStore},
            {"afterLock", r.afterLock}};
}

// What a worker says of a track whose writes met another program's lock: nothing was
// stored, and the track stays pending (LockWait.h).
// Whether Ctrl-C or a termination request came (the worker inherits the handlers).
bool interrupted() { return interruptSignal() != 0; }

void lockedReply(json& reply, const std::string& why) {
    reply["status"] = statusName(TrackStatus::Failed);
    reply["error"] = why;
    reply["libraryLocked"] = true;
}

// The worker's side: one track, start to end. Every failure becomes a reason.
class TrackWorker {
public:
    json run(const json& request) {
        const auto start = std::chrono::steady_clock::now();
        TrackRequest r;
        r.path = request.at("path").get<std::string>();
        r.key = request.at("key").get<std::string>();
        r.modulePath = request.at("module").get<std::string>();
        r.force = request.at("force").get<bool>();
        r.sampleFrames = request.at("sampleFrames").get<long>();
        r.writeTags = request.at("writeTags").get<bool>();
        r.forceTags = request.at("forceTags").get<bool>();
        r.wholeTracks = request.at("wholeTracks").get<bool>();
        r.retryUnsettled = request.at("retryUnsettled").get<bool>();
        r.range = request.at("range").get<std::string>();
        r.noStore = request.at("noStore").get<bool>();
        r.afterLock = request.value("afterLock", false);
        json reply = {{"path", r.path}, {"key", r.key}};
        try {
            if (r.noStore) {
                if (!host_) host_ = std::make_unique<ModuleHost>(r.modulePath);
                measureOnly(*host_, {r.path, r.key, r.sampleFrames, r.wholeTracks}, reply);
            } else {
                acquire(r, reply);
            }
        } catch (const LibraryLocked& e) {
            lockedReply(reply, e.what());
            library_.reset();
        } catch (const std::exception& e) {
            reply["status"] = statusName(TrackStatus::Failed);
            reply["error"] = e.what();
            library_.reset();  // the next track opens the library afresh
        }
        reply["seconds"] = secondsSince(start);
        return reply;
    }

    // Closes the worker's connection to the library before the worker exits.
    void leave() { library_.reset(); }

private:
    void acquire(const TrackRequest& r, json& reply) {
        struct stat st {};
        if (::stat(r.path.c_str(), &st) != 0) return fail(reply, fileProblem(errno));
        if (S_ISDIR(st.st_mode)) return fail(reply, "is a directory");
        if (r.afterLock) awaitWriteLock();
        bool measure = r.force;
        if (passOver(r, identityFrom(st), measure, reply)) return;
        if (!measure && skipCurrent(r, st, reply)) return;
        if (!r.force && takeOverMoved(r, reply)) return;

        FileIdentity measured;
        TrackInfo tags;
        if (!playAndCommit(r, !r.wholeTracks, reply, measured, tags)) return;
        // Read before the batch takes the library's write lock.
        const std::string bpmTag = tags.bpmTagSeen ? bpmTagText(r.path) : std::string();
        Library& library = openLibrary();
        const auto unreadable = [&] {
            fail(reply, "the tempo was committed but cannot be read back from " + library.path());
        };
        if (!library.isOpen()) return unreadable();
        // What the host keeps beside the committed tempo is written in one transaction:
        // all of it or, should a write fail, none (the next run then judges the track
        // by its stored date, as it does an item stored before identities were kept).
        // The portable fingerprint, so that a copy of the file elsewhere is known by it
        // once this one is gone (MovedItems.h): read before the transaction, recorded in it.
        const std::optional<FileFingerprint> print =
            hashRecorded(library, r.key, measured) ? std::nullopt : fingerprintOf(r.path);
        library.beginBatch();
        std::optional<StoredTrack> stored;
        try {
            stored = library.findForAcquire(r.key);
            if (!stored || !stored->tempo) {
                library.rollbackBatch();
                return unreadable();
            }
            // `kadrel set` ran while the track was played: the store kept the hand-set
            // tempo against the commit (or it came after it), and the hand's value wins.
            // Nothing of this run's is recorded beside it.
            if (stored->isHandSet()) {
                library.rollbackBatch();
                return setByHand(r, *stored, measured, library, reply);
            }
            // The identity of the file as it was opened: should it have changed since the
            // check before the commit, the next run sees another identity and measures again.
            recordIdentity(library, r.key, measured);
            if (print && print->identity == measured) recordContentHash(library, r.key, print->portable);
            std::optional<double> confidence;
            if (reply.contains("confidence")) confidence = reply["confidence"].get<double>();
            std::optional<AlternativeTempo> alternative;
            if (reply.contains("alternative"))
                alternative =
                    AlternativeTempo{reply["alternative"].get<double>(), reply["alternativeRatio"].get<double>()};
            recordAcquired(library, *stored, confidence, alternative);
            // Listing shows these and never opens the file.
            library.setTrackTags(r.key, tags, bpmTag);
            library.commitBatch();
        } catch (...) {
            library.rollbackBatch();
            throw;
        }
        reply["status"] = statusName(TrackStatus::Stored);
        reply["tempo"] = *stored->tempo;
        reply["settled"] = *stored->tempo >= 0;
        if (r.writeTags) tag(r, *stored, measured, library, reply);
    }

    // A file new to the library that is a gone item's file moved (to another drive, say):
    // the item takes the new key with all it holds, and nothing is measured. True, with
    // the reply filled in, when it was so.
    bool takeOverMoved(const TrackRequest& r, json& reply) {
        Library& library = openLibrary();
        if (!library.isOpen() || library.find(r.key)) return false;
        const std::optional<FileIdentity> now = identityOf(r.path);
        if (!now || !missing_.mayMatch(library, now->size, now->modifiedNs)) return false;
        const std::optional<FileFingerprint> here = fingerprintOf(r.path);
        bool ambiguous = false;
        const std::optional<std::string> old = here ? missing_.match(library, here->portable, ambiguous) : std::nullopt;
        if (ambiguous) addWarning(reply, "gone items of more than one file have its fingerprint: measured, not moved");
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
        reply["status"] = statusName(TrackStatus::Skipped);
        reply["skipped"] = "moved from " + *old;
        reply["movedFrom"] = *old;
        if (stored && stored->tempo) {
            reply["tempo"] = *stored->tempo;
            reply["settled"] = *stored->tempo >= 0;
        }
        return true;
    }

    // The host's own attributes decide first (host/cli/batch/AcquireRules.h). True, with the
    // reply filled in, when the track is passed over; `looked` is the file as it was
    // looked at before, which a tag write must still find.
    bool passOver(const TrackRequest& r, const FileIdentity& looked, bool& measure, json& reply) {
        Library& library = openLibrary();
        const std::optional<StoredTrack> stored = library.findForAcquire(r.key);
        const AcquireRule rule = ruleBeforePlaying(stored, r.retryUnsettled);
        if (rule.what == BeforePlaying::Measure) measure = true;
        if (rule.what != BeforePlaying::PassOver) return false;
        reply["status"] = statusName(TrackStatus::Skipped);
        reply["skipped"] = rule.why;
        if (stored) fillInTags(r, *stored, library, reply);
        if (!stored || !stored->tempo) return true;
        reply["tempo"] = *stored->tempo;
        reply["settled"] = *stored->tempo >= 0;
        if (r.writeTags) tag(r, *stored, looked, library, reply);
        return true;
    }

    // A track whose tempo was set by hand is left as the hand set it (its tag is still
    // brought up to date with --write-tags, provided the file is the one `looked` at).
    static void setByHand(const TrackRequest& r, const StoredTrack& stored, const FileIdentity& looked,
                          Library& library, json& reply) {
        reply["status"] = statusName(TrackStatus::Skipped);
        reply["skipped"] = "set by hand";
        if (!stored.tempo) return;
        reply["tempo"] = *stored.tempo;
        reply["settled"] = *stored.tempo >= 0;
        if (r.writeTags) tag(r, stored, looked, library, reply);
    }

    // Plays the track through a new filter of the module and commits it; with
    // `stopWhenSettled`, only until the filter says it has settled. False, with
    // the reply filled in, when it failed.
    bool playAndCommit(const TrackRequest& r, bool stopWhenSettled, json& reply, FileIdentity& measured,
                       TrackInfo& tags) {
        // Taken before the decoder opens the file, compared again before the commit.
        const std::optional<FileIdentity> opened = identityOf(r.path);
        if (!opened) return fail(reply, fileProblem(errno)), false;
        ModuleTrack track;
        if (auto why = track.openFile(r.path, reply)) return failOnContent(reply, *why, *opened), false;
        tags = track.tags();  // what the decoder read of the header anyway
        if (track.format().sampleRate < kLowestTimedRate) addWarning(reply, lowRateWarning(track.format().sampleRate));
        if (!host_) host_ = std::make_unique<ModuleHost>(r.modulePath);
        if (auto why = track.makeFilter(*host_, r.key)) return fail(reply, *why), false;
        if (auto why = track.play(r.sampleFrames, stopWhenSettled, reply, interrupted))
            return failOnContent(reply, *why, *opened), false;

        // A file replaced or rewritten while it was played: the tempo may be the old
        // content's, or a mix. Nothing is committed (the filter goes unused), so the
        // stored values and the recorded identity stay as they were and the next run
        // measures the file again.
        if (identityOf(r.path) != opened)
            return fail(reply,
                        "the file changed while it was being measured; nothing was stored (run again to measure it)"),
                   false;
        // How sure the detector was when the tempo is committed: the host keeps it beside
        // the tempo (a module without the progress interface tells none).
        KadrelProgress now{};
        if (track.progress() && SUCCEEDED(track.progress()->GetProgress(&now))) {
            reply["confidence"] = now.confidence;
            if (const std::optional<AlternativeTempo> a = track.alternativeTo(now.commitTempo)) {
                reply["alternative"] = a->tempo;
                reply["alternativeRatio"] = a->ratio;
            }
        }
        if (auto why = libraryGone()) return fail(reply, *why), false;
        if (!track.acquirer()->CommitMetadata()) {
            const CommitFailure why = explainCommitFailure();
            if (why.locked) return lockedReply(reply, why.reason), false;
            return fail(reply, why.reason), false;
        }
        measured = *opened;
        return true;
    }

    // A track whose file has the identity recorded when its stored tempo was measured
    // is skipped; fills the reply if so. An item stored before identities were recorded
    // is judged once by its stored date against the file's modification time, and gets
    // the file's identity when it is skipped. With --write-tags its tag is still brought
    // up to date, so tracks acquired before tags were asked for get them now.
    bool skipCurrent(const TrackRequest& r, const struct stat& st, json& reply) {
        Library& library = openLibrary();
        std::optional<StoredTrack> stored = library.findForAcquire(r.key);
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
        reply["status"] = statusName(TrackStatus::Skipped);
        reply["tempo"] = *stored->tempo;
        reply["settled"] = *stored->tempo >= 0;
        fillInTags(r, *stored, library, reply);
        if (r.writeTags) tag(r, *stored, now, library, reply);
        return true;
    }

    // An item stored before tags were kept gets them when it is passed over: its tags are
    // read (the header only, nothing measured), so listing can show them. A file that
    // cannot be read is left for the next run.
    static void fillInTags(const TrackRequest& r, const StoredTrack& stored, Library& library, json& reply) {
        if (stored.tags) return;
        const std::optional<TrackInfo> tags = readTrackInfo(r.path);
        if (!tags) return;
        try {
            library.setTrackTags(r.key, *tags, tags->bpmTagSeen ? bpmTagText(r.path) : std::string());
            reply["tagsRead"] = true;
        } catch (const LibraryError&) {
            // Not stored (a read-only library, say): tried again next time.
        }
    }

    static std::string lowRateWarning(std::uint32_t rate) {
        return "a sample rate of " + std::to_string(rate) + " Hz is too low to time beats (below " +
               std::to_string(kLowestTimedRate) + " Hz); the tempo is not reliable";
    }

    // Writes a settled tempo (hand-set or measured, in the tags' range) into the file's
    // tag, provided the file is still the one `looked` at (the one measured). A tag
    // that still holds what kadrel last wrote there is kadrel's and follows the tempo;
    // another is kept unless tags are forced.
    static void tag(const TrackRequest& r, const StoredTrack& stored, const FileIdentity& looked, Library& library,
                    json& reply) {
        json t;
        if (*stored.tempo < 0) {
            t["outcome"] = "none";
        } else {
            const int bpm = taggedTempo(*stored.tempo, r.range);
            std::optional<int> ours;
            if (stored.taggedBpm) ours = static_cast<int>(std::lround(*stored.taggedBpm));
            TagWriteResult w = writeBpmTag(TagWriteRequest{r.path, bpm, r.forceTags, ours,
                                                           FileNode{looked.device, looked.inode}, stopRequested()});
            if (w.formatUnknown) {
                // It was just played as audio: a container the tag code does not
                // know (Matroska, say) is one without a tag we write.
                w.outcome = TagWriteOutcome::Unsupported;
                w.reason = "its format is none of those we tag";
            }
            t["outcome"] = outcomeName(w.outcome);
            // A tag that already holds this tempo is as it should be: nothing to say.
            const bool current =
                w.outcome == TagWriteOutcome::Kept && w.previous.state == BpmTagState::Number && w.previous.bpm == bpm;
            if (!w.reason.empty() && !current) t["reason"] = w.reason;
            // --force-tags makes a tag that already holds the tempo kadrel's too.
            if (w.outcome == TagWriteOutcome::Written || (current && r.forceTags)) recordTagged(library, r, bpm, w);
        }
        reply["tag"] = t;
    }

    // After a tag write: the tempo written, so that the next run knows the tag for
    // kadrel's; and, since tagging makes a new file, its identity, so that the next run
    // does not take the track for changed. Should the file already differ from what
    // the tag writer left (another program wrote it meanwhile), the old identity stays
    // and the next run measures the track again.
    static void recordTagged(Library& library, const TrackRequest& r, int bpm, const TagWriteResult& w) {
        library.beginBatch();
        try {
            library.setNumbers(r.key, {{kTaggedBpmKey, static_cast<double>(bpm)}});
            const std::optional<FileIdentity> now = identityOf(r.path);
            if (w.outcome == TagWriteOutcome::Written && w.stamp && now && now->modifiedNs == w.stamp->modifiedNs &&
                now->size == w.stamp->size)
                recordIdentity(library, r.key, *now);
            // Listing shows the stored BPM tag; it follows the file's.
            const std::optional<StoredTrack> kept = library.findForAcquire(r.key);
            if (w.outcome == TagWriteOutcome::Written && kept && kept->tags)
                library.setBpmTag(r.key, std::to_string(bpm));
            library.commitBatch();
        } catch (...) {
            library.rollbackBatch();
            throw;
        }
    }

    static void fail(json& reply, const std::string& why) {
        reply["status"] = statusName(TrackStatus::Failed);
        reply["error"] = why;
    }

    // A failure in opening or playing the file. One that ModuleTrack puts down to what
    // the file holds ("fileFault") fails again until the file changes: the batch records
    // it as known bad (FailedFiles.h) with the file as it was opened.
    static void failOnContent(json& reply, const std::string& why, const FileIdentity& opened) {
        fail(reply, why);
        const bool onTheFile = reply.value("fileFault", false) && !reply.value("interrupted", false);
        reply.erase("fileFault");
        if (!onTheFile) return;
        reply["fileFault"] = true;
        reply["fileIdentity"] = {{"device", opened.device},
                                 {"inode", opened.inode},
                                 {"size", opened.size},
                                 {"modifiedNs", opened.modifiedNs},
                                 {"changedNs", opened.changedNs}};
    }

    // A track that came back locked is played only once the library can be written
    // again: the lock is taken and let go at once, after the store's wait for it. Throws
    // LibraryLocked when another program still holds it.
    void awaitWriteLock() {
        Library& library = openLibrary();
        if (!library.isOpen()) return;
        library.beginBatch();
        library.rollbackBatch();
    }

    // The batch starts only with the library there (runAcquire makes sure). Should its
    // file have gone since (a drive unmounted, the file moved away), the module's commit
    // would start a new, empty library in its place: the reason not to commit, else none.
    std::optional<std::string> libraryGone() {
        const std::string& path = openLibrary().path();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
        return "the library database " + path +
               " is gone (a drive unmounted, or the file moved away?); nothing was stored";
    }

    // One connection to the library for the worker's life: opening the database for
    // every lookup costs more than the lookups. Until the file exists nothing is kept.
    Library& openLibrary() {
        if (!library_ || !library_->isOpen()) library_ = std::make_unique<Library>(false);
        return *library_;
    }

    std::unique_ptr<ModuleHost> host_;
    std::unique_ptr<Library> library_;
    MissingItems missing_;  // gone items, looked up at the first new file
};

std::string tempoText(const json& r, const std::optional<TempoRange>& range) {
    if (!r.contains("tempo")) return "-";
    if (!r.value("settled", false)) return "not settled";
    const double tempo = r.value("tempo", -1.0);
    return shownTempoText(tempo, range) + " BPM";
}

std::string lineFor(const json& r, const std::optional<TempoRange>& range) {
    const std::string path = r.value("path", std::string());
    const std::string status = r.value("status", std::string("failed"));
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", r.value("seconds", 0.0));
    if (status == "failed") return path + ": " + r.value("error", std::string("failed"));
    if (r.value("knownBad", false))
        return path + ": known bad, unchanged since it failed (" + r.value("error", std::string("failed")) +
               "); --retry-failed tries it again";
    std::string line = path + "  " + tempoText(r, range) + "  ";
    if (status == "skipped")
        line += "(" + r.value("skipped", std::string("already acquired")) + ")";
    else
        line += std::string("(") + time + ")";
    if (r.contains("tag")) {
        const std::string outcome = r["tag"].value("outcome", std::string());
        if (outcome == "written")
            line += "  tag written";
        else if (outcome == "kept")
            line += "  tag kept";
        else if (outcome == "failed" || outcome == "unsupported")
            line += "  tag not written";
    }
    return line;
}

struct Totals {
    std::size_t tracks = 0, settled = 0, unsettled = 0, failed = 0, skipped = 0;
    std::size_t knownBad = 0;  // failed before and unchanged since: passed over, or failed alike
    std::size_t tagsWritten = 0, tagsKept = 0, tagsUnsupported = 0, tagsFailed = 0;
    std::size_t tagsReadIn = 0;  // skipped items stored before tags were kept, given them now
    double trackSeconds = 0;     // the whole length of the tracks measured
    double audioSeconds = 0;     // the part of it played until each tempo settled
};

void count(Totals& t, const json& r) {
    ++t.tracks;
    const std::string status = r.value("status", std::string("failed"));
    if (r.value("knownBad", false))
        ++t.knownBad;
    else if (status == "failed")
        ++t.failed;
    else if (status == "skipped")
        ++t.skipped;
    else if (r.value("settled", false))
        ++t.settled;
    else
        ++t.unsettled;
    if (r.value("tagsRead", false)) ++t.tagsReadIn;
    t.trackSeconds += r.value("trackSeconds", 0.0);
    t.audioSeconds += r.value("audioSeconds", 0.0);
    if (r.contains("tag")) {
        const std::string o = r["tag"].value("outcome", std::string());
        if (o == "written")
            ++t.tagsWritten;
        else if (o == "kept")
            ++t.tagsKept;
        else if (o == "unsupported")
            ++t.tagsUnsupported;
        else if (o == "failed")
            ++t.tagsFailed;
    }
}

// Once every worker has gone, the batch's results move from the write-ahead log
// into the database file, so that a copy of the file alone holds them. Another
// program still using the library may keep part of the log; it stays the
// library's and nothing is lost, so that is no failure of the batch.
void checkpointLibrary() {
    try {
        // The last connection to close moves the whole log into the file and removes
        // it: a log is left only while another program has the library open.
        struct stat log {};
        if (::lstat((Library::databasePath() + "-wal").c_str(), &log) != 0 && errno == ENOENT) return;
        Library library(false);
        library.checkpoint();
    } catch (const LibraryError&) {
    }
}

// How fast the batch went, against the music's whole length and against the audio
// actually played (a track is played only until its tempo settles).
std::string speedText(const Totals& t, double elapsed) {
    if (t.trackSeconds <= 0 || elapsed <= 0) return "";
    const auto times = [](double x) {
        char b[32];
        std::snprintf(b, sizeof b, x < 10 ? "%.1fx" : "%.0fx", x);
        return std::string(b);
    };
    return "; " + formatDuration(t.trackSeconds) + " of music (" + times(t.trackSeconds / elapsed) + " real time), " +
           formatDuration(t.audioSeconds) + " of it played (" + times(t.audioSeconds / elapsed) + ")";
}

// The request of a track that came back locked, to hand out again.
std::string afterLock(const std::string& request) {
    json again = unpackMessage(request);
    again["afterLock"] = true;
    return packMessage(again);
}

// The batch's side of a library that another program keeps locked (LockWait.h): the
// notes on standard error, and whether a track that came back locked stays pending.
class LockedLibrary {
public:
    explicit LockedLibrary(unsigned patienceSeconds)
        : wait_(std::chrono::seconds(patienceSeconds)), patience_(patienceSeconds) {}

    // A track came back locked, `left` tracks not done, it among them. True while it
    // stays pending; the start of a wait is said on standard error.
    bool pending(Progress& progress, std::size_t left) {
        const bool starting = !wait_.waiting();
        if (!wait_.keepWaiting(LockWait::Clock::now())) return false;
        if (starting)
            progress.line(stderr, "kadrel: waiting: the library database " + Library::databasePath() +
                                      " is locked by another program" + holderText() + "; " + std::to_string(left) +
                                      (left == 1 ? " track stays" : " tracks stay") + " pending for up to " +
                                      std::to_string(patience_) + " s (--lock-wait)");
        return true;
    }
    void reached() { wait_.reached(); }

    // " (sqlite3, process 1234)": who holds the lock now, when that can be told.
    static std::string holderText() {
        try {
            const std::optional<LockHolder> holder = writeLockHolder(Library::databasePath());
            return holder ? " (" + describe(*holder) + ")" : "";
        } catch (const LibraryError&) {
            return "";
        }
    }

private:
    LockWait wait_;
    unsigned patience_;
};

// Items stored through a link before keys were real paths take the real path of their
// file, with every value they hold, so that this batch finds them (and skips what is
// current) instead of measuring the file again beside a stale item.
void adoptLinkedKeys(Library& library, const WalkResult& walk, bool quiet) {
    const std::set<std::string> batch(walk.tracks.begin(), walk.tracks.end());
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [way, real] : walk.reachedThroughLinks)
        if (batch.count(real) && !library.find(real) && library.find(way)) moves.emplace_back(way, real);
    if (moves.empty()) return;
    library.rename(moves);
    if (!quiet)
        std::fprintf(stderr, "kadrel: %zu item%s stored through a link now go%s by the file's real path\n",
                     moves.size(), moves.size() == 1 ? "" : "s", moves.size() == 1 ? "es" : "");
}

// Files unchanged since they failed are passed over before any worker starts: taken out
// of the walk, their result lines returned.
std::vector<json> passOverKnownBad(const FailedFiles& failed, WalkResult& walk, const std::string& key) {
    std::vector<json> lines;
    std::erase_if(walk.tracks, [&](const std::string& path) {
        std::optional<json> line = failed.passOver(path, key.empty() ? path : key);
        if (line) lines.push_back(std::move(*line));
        return line.has_value();
    });
    return lines;
}

void printWalkNotes(const WalkResult& walk, bool asJson) {
    for (const WalkProblem& n : walk.notes) {
        if (asJson)
            std::printf("%s\n", jsonText(json{{"path", n.path}, {"status", "ignored"}, {"reason", n.reason}}).c_str());
        else
            std::fprintf(stderr, "%s\n", printable(n.path + ": " + n.reason).c_str());
    }
}

// acquire --list-only: the tracks as they would be measured, each ended by a newline
// or (with --null) a NUL byte, byte for byte, for another program to read (a shard's
// --from-list). A name holding a newline cannot be told apart on a line of its own:
// it is refused, with the way out, unless --null. The walk's problems go to stderr.
int listTracks(const WalkResult& walk, bool nul) {
    printWalkNotes(walk, false);
    bool failed = !walk.problems.empty();
    for (const WalkProblem& p : walk.problems)
        std::fprintf(stderr, "%s\n", printable(p.path + ": " + p.reason).c_str());
    for (const std::string& path : walk.tracks) {
        if (!nul && path.find('\n') != std::string::npos) {
            std::fprintf(stderr, "%s: the name holds a newline; list with --null\n", printable(path).c_str());
            failed = true;
            continue;
        }
        std::fwrite(path.data(), 1, path.size(), stdout);
        std::fputc(nul ? '\0' : '\n', stdout);
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "kadrel acquire: cannot write the list: %s\n", std::strerror(errno));
        return ExitFailed;
    }
    return failed ? ExitFailed : ExitOk;
}

// The tracks acquire's options ask for, as the batch takes them.
BatchRequest batchRequestOf(const AcquireOptions& o) {
    return BatchRequest{.paths = o.paths, .fromList = o.fromList, .listNul = o.nul, .shard = o.shard, .key = o.key};
}

}  // namespace

int runAcquire(const AcquireOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    const bool json_ = o.json;
    const bool quiet = o.quiet && !json_;
    std::optional<TempoRange> range;
    try {
        range = effectiveRange(o.range);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kadrel acquire: %s\n", printable(e.what()).c_str());
        return ExitUsage;
    }
    WalkResult walk;
    try {
        walk = collectRequested(batchRequestOf(o));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kadrel acquire: %s\n", printable(e.what()).c_str());
        return ExitUsage;
    }
    if (o.listOnly) return listTracks(walk, o.nul);
    Totals totals;
    printWalkNotes(walk, json_);
    for (const WalkProblem& p : walk.problems) {
        if (json_)
            std::printf("%s\n", jsonText(json{{"path", p.path}, {"status", "failed"}, {"error", p.reason}}).c_str());
        else
            std::fprintf(stderr, "%s\n", printable(p.path + ": " + p.reason).c_str());
        ++totals.tracks;
        ++totals.failed;
    }
    if (walk.tracks.empty()) {
        if (!json_) std::fprintf(stderr, "kadrel: no audio files found\n");
        return walk.problems.empty() ? ExitOk : ExitFailed;
    }

    const auto say = [](const std::string& m) { std::fprintf(stderr, "kadrel: %s\n", printable(m).c_str()); };
    const std::string modulePath = o.noStore ? moduleWithoutRegistering() : ensureRegistered(say);
    // The database is created once here, so that workers meet a ready file and the
    // user hears about an unwritable library before any track is played.
    if (!o.noStore) {
        Library ready(true);
        if (o.key.empty()) adoptLinkedKeys(ready, walk, quiet || json_);
    }

    FailedFiles failedFiles(!o.noStore, o.retryFailed || o.force);
    const std::vector<json> knownBad = passOverKnownBad(failedFiles, walk, o.key);

    std::vector<std::string> requests;
    for (const std::string& path : walk.tracks) {
        TrackRequest r{path,
                       o.key.empty() ? path : o.key,
                       modulePath,
                       o.force,
                       o.sampleFrames,
                       o.writeTags,
                       o.forceTags,
                       o.wholeTracks,
                       o.retryUnsettled,
                       range && o.writeTags ? range->text() : std::string(),
                       o.noStore};
        requests.push_back(packMessage(requestJson(r)));
    }
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, requests.size())));
    // Workers start as copies of this process: what they will all load, they
    // find loaded.
    if (jobs > 1) {
        preloadFfmpegFor(walk.tracks);
        if (o.writeTags) preloadTagLibrary();
    }

    Progress progress(requests.size(), !quiet && Progress::wanted());
    std::map<std::size_t, json> waiting;  // finished, but an earlier track is still running
    std::size_t nextToPrint = 0;
    auto emit = [&](json r) {
        if (r.value("interrupted", false)) return;  // not done: left for the next run
        failedFiles.take(r, r.value("key", o.key.empty() ? r.value("path", std::string()) : o.key));
        count(totals, r);
        const bool known = r.value("knownBad", false);
        const bool failed = r.value("status", std::string()) == "failed" && !known;
        if (json_) {
            progress.line(stdout, jsonText(r), true);
        } else {
            if (failed || !quiet) progress.line(failed ? stderr : stdout, lineFor(r, range));
            if (r.contains("warning") && !quiet)
                progress.line(stderr, r.value("path", std::string()) + ": warning: " + r["warning"].get<std::string>());
            if (r.contains("tag") && r["tag"].contains("reason"))
                progress.line(stderr, r.value("path", std::string()) +
                                          ": tag not written: " + r["tag"]["reason"].get<std::string>());
        }
    };

    // From here on Ctrl-C or a termination request ends the batch cleanly: the tracks
    // under way stop within a media sample and store nothing (a tag write is dropped),
    // what was stored stays, and a later run resumes.
    catchInterrupts();
    for (const json& r : knownBad) emit(r);
    TrackWorker worker;
    bool locked = false;  // another program held the library past the wait: the batch stops
    LockedLibrary lockedLibrary(o.noStore ? 0 : o.lockWait);
    WorkerPool pool(
        jobs, [&worker](const std::string& request) { return packMessage(worker.run(unpackMessage(request))); },
        [&worker] { worker.leave(); });
    pool.run(
        requests, [&](std::size_t index) { progress.setCurrent(walk.tracks[index]); },
        [&](const WorkerPool::Outcome& out) {
            json r;
            if (out.workerDied) {
                r = {{"path", walk.tracks[out.index]}, {"status", "failed"}, {"error", out.deathCause}};
            } else {
                try {
                    r = unpackMessage(out.reply);
                } catch (const std::exception&) {
                    r = {{"path", walk.tracks[out.index]},
                         {"status", "failed"},
                         {"error", "the worker's reply was unreadable"}};
                }
            }
            if (r.value("libraryLocked", false)) {
                if (interruptSignal() != 0) {
                    r["interrupted"] = true;  // left for the next run, like the tracks not handed out
                } else if (!locked && lockedLibrary.pending(progress, requests.size() - nextToPrint - waiting.size())) {
                    return pool.requeue(out.index, afterLock(requests[out.index]));
                } else {
                    r["error"] = "not stored: the library is locked by another program" + lockedLibrary.holderText();
                    if (!locked) pool.stop();
                    locked = true;
                }
            } else if (r.value("status", std::string()) != "failed") {
                lockedLibrary.reached();
            }
            waiting[out.index] = std::move(r);
            progress.advance();
            while (!waiting.empty() && waiting.begin()->first == nextToPrint) {
                emit(waiting.begin()->second);
                waiting.erase(waiting.begin());
                ++nextToPrint;
            }
        },
        [] { return interruptSignal() != 0; });
    // Interrupted: tracks that finished after one still waiting were never handed
    // their turn; they are done all the same.
    for (const auto& [index, r] : waiting) emit(r);
    progress.finish();
    pool.finish();
    failedFiles.save();
    if (!o.noStore) checkpointLibrary();

    const double elapsed = secondsSince(start);
    if (locked) {
        const std::size_t untried = requests.size() - nextToPrint;
        std::fprintf(stderr,
                     "kadrel: stopped: the library database %s is locked by another program; %zu track%s not tried. "
                     "Run the same command again once that program%s is done: tracks stored already are skipped.\n",
                     printable(Library::databasePath()).c_str(), untried, untried == 1 ? " was" : "s were",
                     printable(lockedLibrary.holderText()).c_str());
    }
    const int signal = interruptSignal();
    const std::size_t asked = walk.problems.size() + walk.tracks.size() + knownBad.size();
    // Quiet, a batch with nothing new to say says nothing.
    if (!json_ && (!quiet || totals.failed > 0 || locked || signal)) {
        if (signal)
            std::printf("%zu of %zu track%s done (interrupted): ", totals.tracks, asked, asked == 1 ? "" : "s");
        else
            std::printf("%zu track%s: ", totals.tracks, totals.tracks == 1 ? "" : "s");
        std::printf("%zu settled, %zu not settled, %zu skipped, %zu failed", totals.settled, totals.unsettled,
                    totals.skipped, totals.failed);
        if (totals.knownBad) std::printf(", %zu known bad", totals.knownBad);
        if (signal) std::printf("; %zu left", asked - totals.tracks);
        std::printf("; %s%s\n", formatDuration(elapsed).c_str(), speedText(totals, elapsed).c_str());
        if (totals.tagsReadIn > 0)
            std::printf("track tags read for %zu skipped track%s stored without them\n", totals.tagsReadIn,
                        totals.tagsReadIn == 1 ? "" : "s");
        if (o.writeTags)
            std::printf("tags: %zu written, %zu kept, %zu unsupported, %zu failed\n", totals.tagsWritten,
                        totals.tagsKept, totals.tagsUnsupported, totals.tagsFailed);
    }
    if (signal) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "interrupted: %zu of %zu track%s done, %zu left; what was stored is kept. "
                     "Run the same command again to resume: tracks stored already are skipped.\n",
                     totals.tracks, asked, asked == 1 ? "" : "s", asked - totals.tracks);
        return 128 + signal;
    }
    return totals.failed > 0 ? ExitFailed : ExitOk;
}

}  // namespace kadrel
