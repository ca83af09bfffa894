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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "contract/KadrelProgress.h"
#include "contract/MetadataAcquirer.h"
#include "host/cli/Commands.h"
#include "host/cli/FileWalker.h"
#include "host/cli/JsonText.h"
#include "host/cli/Library.h"
#include "host/cli/ModuleHost.h"
#include "host/cli/Progress.h"
#include "host/cli/TrackPlayer.h"
#include "host/cli/WorkerPool.h"
#include "host/cli/decode/AudioDecoder.h"
#include "host/cli/decode/AudioProbe.h"
#include "host/cli/tags/BpmTags.h"
#include "platform/com/ComPtr.h"

using nlohmann::json;

namespace kadrel {

namespace {

// Below this rate the analysis frames last too long to time a beat: at 1000 Hz a
// 120 BPM loop already reads as 139. Such tracks are still acquired, with a warning.
constexpr std::uint32_t kLowestTimedRate = 2000;
// A commit that fails with less room than this on the database's disk is put down
// to the full disk.
constexpr std::uint64_t kNearlyFullBytes = 1024 * 1024;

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
};

json requestJson(const TrackRequest& r) {
    return {{"path", r.path}, {"key", r.key}, {"module", r.modulePath}, {"force", r.force},
            {"sampleFrames", r.sampleFrames}, {"writeTags", r.writeTags}, {"forceTags", r.forceTags},
            {"wholeTracks", r.wholeTracks}};
}

// Once the module's filter says its tempo has settled it analyses nothing more,
// and the rest of the track would be decoded for nothing: playback stops there.
// The question is asked on the streaming thread before each media sample is
// read, so it follows the sample the filter last handled. A filter without the
// progress interface (another build registered) is played to the end.
PlayWatch untilSettled(IKadrelProgress* progress) {
    if (progress == nullptr) return {};
    return PlayWatch{[progress] {
        KadrelProgress now{};
        return SUCCEEDED(progress->GetProgress(&now)) && now.settled != 0;
    }};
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
        json reply = {{"path", r.path}, {"key", r.key}};
        try {
            acquire(r, reply);
        } catch (const std::exception& e) {
            reply["status"] = statusName(TrackStatus::Failed);
            reply["error"] = e.what();
            library_.reset();  // the next track opens the library afresh
        }
        reply["seconds"] = secondsSince(start);
        return reply;
    }

private:
    void acquire(const TrackRequest& r, json& reply) {
        struct stat st{};
        if (::stat(r.path.c_str(), &st) != 0) return fail(reply, fileProblem(errno));
        if (S_ISDIR(st.st_mode)) return fail(reply, "is a directory");
        if (!r.force && skipCurrent(r, st.st_mtime, reply)) return;

        if (!playAndCommit(r, !r.wholeTracks, reply)) return;
        Library& library = openLibrary();
        std::optional<StoredTrack> stored = library.find(r.key);
        if (!stored || !stored->tempo) return fail(reply, "the tempo was committed but cannot be read back from " + library.path());
        reply["status"] = statusName(TrackStatus::Stored);
        reply["tempo"] = *stored->tempo;
        reply["settled"] = *stored->tempo >= 0;
        if (r.writeTags) tag(r, *stored, library, reply);
    }

    // Plays the track through a new filter of the module and commits it; with
    // `stopWhenSettled`, only until the filter says it has settled. False, with
    // the reply filled in, when it failed.
    bool playAndCommit(const TrackRequest& r, bool stopWhenSettled, json& reply) {
        AudioDecoder decoder;
        if (auto why = decoder.open(r.path)) return fail(reply, *why), false;
        const PcmFormat& f = decoder.format();
        reply["sampleRate"] = f.sampleRate;
        reply["channels"] = f.channels;
        if (f.sampleRate < kLowestTimedRate) warn(reply, lowRateWarning(f.sampleRate));

        if (!host_) host_ = std::make_unique<ModuleHost>(r.modulePath);
        ComPtr<IBaseFilter> filter = host_->createFilter();
        ComPtr<IMetadataAcquirer> acquirer;
        filter.As(IID_IMetadataAcquirer, &acquirer);
        if (!acquirer) return fail(reply, "the module's filter offers no acquirer interface"), false;
        if (!acquirer->SetProperty(ACQUIRER_PROPERTY_ITEM_KEY, r.key.c_str()))
            return fail(reply, r.key.empty() ? "the item key is empty"
                                             : "the item key is longer than the library accepts (259 bytes)"),
                   false;

        ComPtr<IKadrelProgress> progress;
        if (stopWhenSettled) filter.As(IID_IKadrelProgress, &progress);
        PlayResult played = playTrack(filter.Get(), decoder, r.sampleFrames, untilSettled(progress.Get()));
        reply["audioSeconds"] = played.audioSeconds;
        // The track's length: what was played, or what the file declares when playback
        // stopped before its end.
        reply["trackSeconds"] = played.stoppedEarly ? f.durationSeconds.value_or(played.audioSeconds) : played.audioSeconds;
        if (!played.ok) return fail(reply, played.error), false;
        if (decoder.damaged()) warn(reply, decoder.damageReport());

        if (!acquirer->CommitMetadata()) return fail(reply, commitFailure()), false;
        return true;
    }

    // A track whose stored date is at least as new as the file is skipped; fills the
    // reply if so. With --write-tags its tag is still brought up to date, so tracks
    // acquired before tags were asked for get them now.
    bool skipCurrent(const TrackRequest& r, std::time_t modified, json& reply) {
        Library& library = openLibrary();
        std::optional<StoredTrack> stored = library.find(r.key);
        if (!stored || !stored->acquired || !stored->tempo) return false;
        if (*stored->acquired < toVariantDate(modified)) return false;
        reply["status"] = statusName(TrackStatus::Skipped);
        reply["tempo"] = *stored->tempo;
        reply["settled"] = *stored->tempo >= 0;
        if (r.writeTags && tagWanted(r, *stored)) tag(r, *stored, library, reply);
        return true;
    }

    // Whether a skipped track's tag is to be written: its tempo settled and the file
    // has a BPM tag we write that holds no tempo yet, or another one with --force-tags.
    // Only a tag that would change is touched; a kept tag or a file that takes none is
    // passed over without a word, or every later run would repeat the same report
    // (they are reported on the run that acquires the track with --write-tags).
    static bool tagWanted(const TrackRequest& r, const StoredTrack& stored) {
        if (*stored.tempo < kMinTaggedBpm || *stored.tempo > kMaxTaggedBpm) return false;
        const BpmTagReading t = readBpmTag(r.path);
        if (!t.ok || !t.supported) return false;
        const bool number = t.value.state == BpmTagState::Number;
        if (number && t.value.bpm == static_cast<int>(*stored.tempo)) return false;
        const bool empty = t.value.state == BpmTagState::Absent || (number && t.value.bpm == 0);
        return empty || r.forceTags;
    }

    // A commit that failed: the database's own reason when it will tell one, else
    // what can be seen from outside, such as a full disk.
    static std::string commitFailure() {
        try {
            Library probe(true);
        } catch (const LibraryError& e) {
            return std::string("could not store the tempo: ") + e.what();
        }
        const std::string path = Library::databasePath();
        std::string text = "could not store the tempo in the library database " + path;
        const std::optional<std::uint64_t> room = freeBytesOnDiskOf(path);
        if (room && *room < kNearlyFullBytes)
            text += " (the disk that holds it is full: " + std::to_string(*room / 1024) + " KiB free)";
        return text;
    }

    static std::string fileProblem(int error) {
        if (error == ENOENT) return "no such file (it was removed after the batch began)";
        return std::string("cannot read the file: ") + std::strerror(error);
    }

    static std::string lowRateWarning(std::uint32_t rate) {
        return "a sample rate of " + std::to_string(rate) + " Hz is too low to time beats (below " +
               std::to_string(kLowestTimedRate) + " Hz); the tempo is not reliable";
    }

    static void warn(json& reply, const std::string& what) {
        const std::string before = reply.value("warning", std::string());
        reply["warning"] = before.empty() ? what : before + "; " + what;
    }

    // Writes a settled tempo into the file's tag. Tagging changes the file's
    // modification time, so the stored acquisition date moves with it: the next run
    // must not take the track for changed.
    static void tag(const TrackRequest& r, const StoredTrack& stored, Library& library, json& reply) {
        json t;
        if (*stored.tempo < 0) {
            t["outcome"] = "none";
        } else {
            TagWriteResult w = writeBpmTag(r.path, static_cast<int>(*stored.tempo), r.forceTags);
            t["outcome"] = outcomeName(w.outcome);
            if (!w.reason.empty()) t["reason"] = w.reason;
            if (w.outcome == TagWriteOutcome::Written && w.stamp) {
                const std::time_t modified = static_cast<std::time_t>(w.stamp->modifiedNs / 1000000000);
                library.setAcquired(r.key, toVariantDate(std::max(std::time(nullptr), modified)));
            }
        }
        reply["tag"] = t;
    }

    static void fail(json& reply, const std::string& why) {
        reply["status"] = statusName(TrackStatus::Failed);
        reply["error"] = why;
    }

    // One connection to the library for the worker's life: opening the database for
    // every lookup costs more than the lookups. Until the file exists nothing is kept.
    Library& openLibrary() {
        if (!library_ || !library_->isOpen()) library_ = std::make_unique<Library>(false);
        return *library_;
    }

    std::unique_ptr<ModuleHost> host_;
    std::unique_ptr<Library> library_;
};

std::string tempoText(const json& r) {
    if (!r.value("settled", false)) return "not settled";
    char b[32];
    std::snprintf(b, sizeof b, "%.0f BPM", r.value("tempo", -1.0));
    return b;
}

std::string lineFor(const json& r) {
    const std::string path = r.value("path", std::string());
    const std::string status = r.value("status", std::string("failed"));
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", r.value("seconds", 0.0));
    if (status == "failed") return path + ": " + r.value("error", std::string("failed"));
    std::string line = path + "  " + tempoText(r) + "  ";
    line += status == "skipped" ? "(already acquired)" : std::string("(") + time + ")";
    if (r.contains("tag")) {
        const std::string outcome = r["tag"].value("outcome", std::string());
        if (outcome == "written") line += "  tag written";
        else if (outcome == "kept") line += "  tag kept";
        else if (outcome == "failed" || outcome == "unsupported") line += "  tag not written";
    }
    return line;
}

struct Totals {
    std::size_t tracks = 0, settled = 0, unsettled = 0, failed = 0, skipped = 0;
    std::size_t tagsWritten = 0, tagsKept = 0, tagsFailed = 0;
    double audioSeconds = 0;
};

void count(Totals& t, const json& r) {
    ++t.tracks;
    const std::string status = r.value("status", std::string("failed"));
    if (status == "failed") ++t.failed;
    else if (status == "skipped") ++t.skipped;
    else if (r.value("settled", false)) ++t.settled;
    else ++t.unsettled;
    t.audioSeconds += r.value("trackSeconds", 0.0);
    if (r.contains("tag")) {
        const std::string o = r["tag"].value("outcome", std::string());
        if (o == "written") ++t.tagsWritten;
        else if (o == "kept") ++t.tagsKept;
        else if (o == "failed" || o == "unsupported") ++t.tagsFailed;
    }
}

}  // namespace

int runAcquire(const AcquireOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    const bool json_ = o.json;
    WalkResult walk = collectTracks(o.paths, looksLikeAudio);
    Totals totals;
    for (const WalkProblem& p : walk.problems) {
        if (json_) std::printf("%s\n", jsonText(json{{"path", p.path}, {"status", "failed"}, {"error", p.reason}}).c_str());
        else std::fprintf(stderr, "%s: %s\n", p.path.c_str(), p.reason.c_str());
        ++totals.tracks;
        ++totals.failed;
    }
    if (walk.tracks.empty()) {
        if (!json_) std::fprintf(stderr, "kadrel: no audio files found\n");
        return walk.problems.empty() ? ExitOk : ExitFailed;
    }

    const std::string modulePath = ensureRegistered([](const std::string& m) { std::fprintf(stderr, "kadrel: %s\n", m.c_str()); });
    // The database is created once here, so that workers meet a ready file and the
    // user hears about an unwritable library before any track is played.
    { Library ready(true); }

    std::vector<std::string> requests;
    for (const std::string& path : walk.tracks) {
        TrackRequest r{path, o.key.empty() ? path : o.key, modulePath, o.force, o.sampleFrames, o.writeTags, o.forceTags,
                       o.wholeTracks};
        requests.push_back(packMessage(requestJson(r)));
    }
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, requests.size()));

    Progress progress(requests.size(), !json_ && ::isatty(STDOUT_FILENO));
    std::map<std::size_t, json> waiting;  // finished, but an earlier track is still running
    std::size_t nextToPrint = 0;
    auto emit = [&](const json& r) {
        count(totals, r);
        const bool failed = r.value("status", std::string()) == "failed";
        if (json_) {
            std::printf("%s\n", jsonText(r).c_str());
            std::fflush(stdout);
        } else {
            progress.line(failed ? stderr : stdout, lineFor(r));
            if (r.contains("warning")) progress.line(stderr, r.value("path", std::string()) + ": warning: " + r["warning"].get<std::string>());
            if (r.contains("tag") && r["tag"].contains("reason"))
                progress.line(stderr, r.value("path", std::string()) + ": tag not written: " + r["tag"]["reason"].get<std::string>());
        }
    };

    TrackWorker worker;
    WorkerPool pool(jobs, [&worker](const std::string& request) { return packMessage(worker.run(unpackMessage(request))); });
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
                    r = {{"path", walk.tracks[out.index]}, {"status", "failed"}, {"error", "the worker's reply was unreadable"}};
                }
            }
            waiting[out.index] = std::move(r);
            progress.advance();
            while (!waiting.empty() && waiting.begin()->first == nextToPrint) {
                emit(waiting.begin()->second);
                waiting.erase(waiting.begin());
                ++nextToPrint;
            }
        });
    progress.finish();

    const double elapsed = secondsSince(start);
    if (!json_) {
        std::printf("%zu track%s: %zu settled, %zu not settled, %zu skipped, %zu failed; %s",
                    totals.tracks, totals.tracks == 1 ? "" : "s", totals.settled, totals.unsettled, totals.skipped, totals.failed,
                    formatDuration(elapsed).c_str());
        if (totals.audioSeconds > 0 && elapsed > 0) std::printf(", %.0fx real time", totals.audioSeconds / elapsed);
        std::printf("\n");
        if (o.writeTags)
            std::printf("tags: %zu written, %zu kept, %zu failed\n", totals.tagsWritten, totals.tagsKept, totals.tagsFailed);
    }
    return totals.failed > 0 ? ExitFailed : ExitOk;
}

}  // namespace kadrel
