// kadrel acquire: the main job. Every track is played through the Kadrel filter
// in a worker process and committed to the library database; the parent hands
// out the tracks, prints one line per track in the order they were named, and
// sums up.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "host/cli/batch/BatchTotals.h"
#include "host/cli/batch/FailedFiles.h"
#include "host/cli/command/Acquire.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/command/TypedOptions.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/play/SampleFramesOption.h"
#include "host/cli/files/FileWalker.h"
#include "host/cli/batch/Interrupt.h"
#include "host/cli/batch/LockWait.h"
#include "host/cli/library/LockHolder.h"
#include "host/cli/library/Library.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/batch/Progress.h"
#include "host/cli/batch/RequestList.h"
#include "host/cli/output/TerminalText.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/batch/TrackCodec.h"
#include "host/cli/batch/TrackLines.h"
#include "host/cli/batch/TrackWorker.h"
#include "host/cli/batch/WorkerPool.h"
#include "host/cli/decode/DecoderLibraryLoader.h"
#include "host/cli/tags/TagLibrary.h"

// acquire's options, each with its help, and the checks of how they go together.
namespace kadrel {

void addAcquireOptions(CLI::App& acq, AcquireOptions& acquire) {
    acq.add_option("paths", acquire.paths, "Audio files and folders (folders are searched recursively)");
    acq.add_option("-j,--jobs", acquire.jobs, "Worker processes (default: one per core)")->check(CLI::Range(1u, 1024u));
    acq.add_flag("-f,--force", acquire.force, "Acquire tracks again even when the stored tempo is current");
    acq.add_flag("--json", acquire.json, "Print one JSON object per track");
    acq.add_option("--key", acquire.key,
                   "Item key to store the tempo under (one file only; default: its absolute path)");
    acq.add_option("--sample-frames", acquire.sampleFrames,
                   "Audio frames per media sample, " + sampleFramesBoundText() + " (default: a tenth of a second)")
        ->check(sampleFramesBound());
    acq.add_flag("--write-tags", acquire.writeTags,
                 "Also write settled tempos into the files' own BPM tags (a tag kadrel wrote follows the library's "
                 "tempo; as root, none in a folder another user may write)");
    acq.add_flag("--force-tags", acquire.forceTags, "With --write-tags: replace a BPM tag that another program wrote");
    acq.add_flag("--whole-tracks", acquire.wholeTracks,
                 "Play every track to its end, not only until its tempo has settled (slower; damage anywhere in a "
                 "file is reported)");
    acq.add_option("--lock-wait", acquire.lockWait,
                   "Seconds to wait, tracks kept pending, while another program holds the library locked (default: "
                   "60)")
        ->check(CLI::Range(0u, 86400u));
    acq.add_flag("--retry-unsettled", acquire.retryUnsettled, "Measure again only the tracks stored as not settled");
    acq.add_flag("--retry-failed", acquire.retryFailed, "Try again the files recorded as known bad, changed or not");
    acq.add_flag("-q,--quiet", acquire.quiet,
                 "Print only what is new: new failures and then the summary; nothing when none failed anew");
    acq.add_option("--explain", acquire.explain,
                   "Say what acquire would do with these files or folders, and why: the ignore rule that skips one, a "
                   "known bad file, a hand-set tempo (nothing is measured)");
    acq.footer(
        "Exit status: 0 when every track was measured or skipped, also when the only failures are files known "
        "bad from earlier runs (unchanged since they failed; --retry-failed tries them again); 1 when a track or a "
        "folder failed anew, or the library could not be used; 2 for a usage error; 130 or 143 when interrupted "
        "(Ctrl-C, SIGTERM). Ignore rules: a .kadrelignore file in any folder (gitignore patterns for it and below) "
        "and config ignore add PATTERN.");
    addRangeOption(acq, acquire.range,
                   "With --write-tags: the tempo range LO-HI for the tags (in place of the saved one)", "acquire");
    addShardOption(acq, acquire.shard,
                   "Only the tracks of shard K of N (K from 0 to N-1), split by a hash of the item key", "acquire");
    acq.add_option("--from-list", acquire.fromList,
                   "Take the tracks from this file, one path per line (-: standard input), instead of PATHS");
    acq.add_flag("--null", acquire.nul,
                 "With --from-list: the paths are separated by NUL bytes, not newlines; with --list-only: each path "
                 "printed ends in one");
    acq.add_flag("--list-only", acquire.listOnly,
                 "Print the files acquire would measure, in its reading order, one per line, and measure nothing (no "
                 "library is opened)");
    acq.add_flag(
        "--no-store", acquire.noStore,
        "Measure and print only: no library database is read, created or written (with --json, for kadrel import)");
}

namespace {

// Where acquire's tracks come from: paths or a list, and what goes with either.
const char* acquireSourceProblem(const AcquireOptions& a) {
    if (a.fromList.empty() && a.paths.empty()) return "acquire needs audio files or folders, or --from-list FILE";
    if (!a.fromList.empty() && !a.paths.empty()) return "--from-list names the tracks; give no paths with it";
    if (a.nul && a.fromList.empty() && !a.listOnly) return "--null goes with --from-list or --list-only";
    if (a.listOnly && (a.json || a.writeTags || a.noStore || a.retryUnsettled))
        return "--list-only measures nothing: --json, --write-tags, --no-store and --retry-unsettled do not go with it";
    if (a.noStore && (a.writeTags || a.retryUnsettled || a.force))
        return "--no-store measures without the library: --write-tags, --retry-unsettled and --force need it";
    return nullptr;
}

// --key and the tag options, with what they need.
std::string acquireOptionProblem(const AcquireOptions& a) {
    if (!a.key.empty() && a.paths.size() != 1)
        return "--key names the item of a single file; " + std::to_string(a.paths.size()) + " paths were given";
    if (!a.key.empty() && isFolder(a.paths.front()))
        return "--key names the item of a single file; " + a.paths.front() + " is a folder";
    if (a.forceTags && !a.writeTags) return "--force-tags goes with --write-tags";
    if (a.range && !a.writeTags) return "--range goes with --write-tags";
    return {};
}

}  // namespace

int acquireCommand(const AcquireOptions& options) {
    if (!options.explain.empty()) return runExplain(options);
    if (const char* why = acquireSourceProblem(options)) throw CommandFailure(FailureKind::Usage, why);
    if (const std::string why = acquireOptionProblem(options); !why.empty())
        throw CommandFailure(FailureKind::Usage, why);
    return runAcquire(options);
}

}  // namespace kadrel

namespace kadrel {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
// of the walk, their outcomes returned.
std::vector<TrackOutcome> passOverKnownBad(const FailedFiles& failed, WalkResult& walk, const std::string& key) {
    std::vector<TrackOutcome> outcomes;
    std::erase_if(walk.tracks, [&](const std::string& path) {
        std::optional<TrackOutcome> outcome = failed.passOver(path, itemKeyOf(key, path));
        if (outcome) outcomes.push_back(std::move(*outcome));
        return outcome.has_value();
    });
    return outcomes;
}

// Paths the walk passed over on purpose: a line each on standard error, or with --json
// an "ignored" line on standard output.
void printWalkNotes(const WalkResult& walk, bool asJson) {
    for (const WalkProblem& n : walk.notes) {
        if (asJson) {
            TrackOutcome ignored;
            ignored.path = n.path;
            ignored.status = TrackStatus::Ignored;
            ignored.reason = n.reason;
            std::printf("%s\n", outcomeLine(ignored).c_str());
        } else {
            std::fprintf(stderr, "%s\n", printable(n.path + ": " + n.reason).c_str());
        }
    }
}

// Paths the walk could not use: failed tracks, counted.
void printWalkProblems(const WalkResult& walk, bool asJson, Totals& totals) {
    for (const WalkProblem& p : walk.problems) {
        if (asJson) {
            TrackOutcome failed;
            failed.path = p.path;
            failed.fail(FailureKind::File, p.reason);
            std::printf("%s\n", outcomeLine(failed).c_str());
        } else {
            std::fprintf(stderr, "%s\n", printable(p.path + ": " + p.reason).c_str());
        }
        ++totals.tracks;
        ++totals.failed;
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
    if (std::fflush(stdout) != 0)
        throw CommandFailure("acquire", FailureKind::File,
                             std::string("cannot write the list: ") + std::strerror(errno));
    return failed ? kExitFailed : kExitOk;
}

// The tracks acquire's options ask for, as the batch takes them.
BatchRequest batchRequestOf(const AcquireOptions& o) {
    return BatchRequest{.paths = o.paths, .fromList = o.fromList, .listNul = o.nul, .shard = o.shard, .key = o.key};
}

// One request per track, packed for the workers.
std::vector<std::string> requestsFor(const AcquireOptions& o, const WalkResult& walk, const std::string& modulePath,
                                     const std::optional<TempoRange>& range) {
    std::vector<std::string> requests;
    requests.reserve(walk.tracks.size());
    for (const std::string& path : walk.tracks) {
        requests.push_back(packRequest(TrackRequest{.path = path,
                                                    .key = itemKeyOf(o.key, path),
                                                    .modulePath = modulePath,
                                                    .force = o.force,
                                                    .sampleFrames = o.sampleFrames,
                                                    .writeTags = o.writeTags,
                                                    .forceTags = o.forceTags,
                                                    .wholeTracks = o.wholeTracks,
                                                    .retryUnsettled = o.retryUnsettled,
                                                    .range = range && o.writeTags ? range->text() : std::string(),
                                                    .noStore = o.noStore}));
    }
    return requests;
}

// The request of a track that came back locked, to hand out again.
std::string afterLock(const std::string& request) {
    TrackRequest again = unpackRequest(request);
    again.afterLock = true;
    return packRequest(again);
}

// The outcome a worker sent back for track `path`, or what the parent knows of it when
// the worker died or its reply cannot be read.
TrackOutcome outcomeOf(const WorkerPool::Outcome& out, const std::string& path) {
    if (!out.workerDied) {
        try {
            return unpackOutcome(out.reply);
        } catch (const std::exception&) {
        }
    }
    TrackOutcome o;
    o.path = path;
    o.fail(FailureKind::WorkerDied, out.workerDied ? out.deathCause : "the worker's reply was unreadable");
    return o;
}

// The batch as the parent runs it: outcomes taken as the workers send them, printed,
// counted and recorded in the order the tracks were named.
class TrackBatch {
public:
    TrackBatch(const AcquireOptions& o, const WalkResult& walk, std::vector<std::string> requests,
               const std::optional<TempoRange>& range, FailedFiles& failed, Totals& totals)
        : options_(o),
          walk_(walk),
          requests_(std::move(requests)),
          printing_{o.json, o.quiet && !o.json, range},
          failed_(failed),
          totals_(totals),
          progress_(requests_.size(), !printing_.quiet && Progress::wanted()),
          lockedLibrary_(o.noStore ? 0 : o.lockWait) {}

    // Runs the workers over every request, `known` (passed over) printed first.
    void run(unsigned jobs, const std::vector<TrackOutcome>& known);
    bool locked() const { return locked_; }
    std::size_t untried() const { return requests_.size() - nextToPrint_; }

private:
    void take(WorkerPool& pool, const WorkerPool::Outcome& out);
    bool keepLocked(WorkerPool& pool, std::size_t index, TrackOutcome& o);
    void emit(TrackOutcome o);

    const AcquireOptions& options_;
    const WalkResult& walk_;
    std::vector<std::string> requests_;
    TrackPrinting printing_;
    FailedFiles& failed_;
    Totals& totals_;
    Progress progress_;
    std::map<std::size_t, TrackOutcome> waiting_;  // finished, but an earlier track is still running
    std::size_t nextToPrint_ = 0;
    bool locked_ = false;  // another program held the library past the wait: the batch stops
    LockedLibrary lockedLibrary_;
};

void TrackBatch::run(unsigned jobs, const std::vector<TrackOutcome>& known) {
    for (const TrackOutcome& o : known) emit(o);
    TrackWorker worker;
    WorkerPool pool(
        jobs, [&worker](const std::string& request) { return packOutcome(worker.run(unpackRequest(request))); },
        [&worker] { worker.leave(); });
    pool.run(
        requests_, [&](std::size_t index) { progress_.setCurrent(walk_.tracks[index]); },
        [&](const WorkerPool::Outcome& out) { take(pool, out); }, [] { return interruptSignal() != 0; });
    // Interrupted: tracks that finished after one still waiting were never handed
    // their turn; they are done all the same.
    for (const auto& [index, o] : waiting_) emit(o);
    progress_.finish();
    pool.finish();
}

void TrackBatch::take(WorkerPool& pool, const WorkerPool::Outcome& out) {
    TrackOutcome o = outcomeOf(out, walk_.tracks[out.index]);
    if (o.failedFor(FailureKind::Locked)) {
        if (keepLocked(pool, out.index, o)) return;
    } else if (!o.failed()) {
        lockedLibrary_.reached();
    }
    waiting_[out.index] = std::move(o);
    progress_.advance();
    while (!waiting_.empty() && waiting_.begin()->first == nextToPrint_) {
        emit(std::move(waiting_.begin()->second));
        waiting_.erase(waiting_.begin());
        ++nextToPrint_;
    }
}

// A track that came back locked: handed out again while the wait lasts (true), else
// left for the next run when interrupted, or failed, stopping the batch.
bool TrackBatch::keepLocked(WorkerPool& pool, std::size_t index, TrackOutcome& o) {
    if (interruptSignal() != 0) {
        o.interrupted = true;  // left for the next run, like the tracks not handed out
        return false;
    }
    if (!locked_ && lockedLibrary_.pending(progress_, requests_.size() - nextToPrint_ - waiting_.size())) {
        pool.requeue(index, afterLock(requests_[index]));
        return true;
    }
    o.failure->reason = "not stored: the library is locked by another program" + LockedLibrary::holderText();
    if (!locked_) pool.stop();
    locked_ = true;
    return false;
}

void TrackBatch::emit(TrackOutcome o) {
    if (o.interrupted) return;  // not done: left for the next run
    failed_.take(o, itemKeyOf(o.key, itemKeyOf(options_.key, o.path)));
    count(totals_, o);
    printOutcome(progress_, o, printing_);
}

// The walk; a list file that cannot be read is a usage failure.
WalkResult walkFor(const AcquireOptions& o) {
    try {
        return collectRequested(batchRequestOf(o));
    } catch (const std::exception& e) {
        throw CommandFailure("acquire", FailureKind::Usage, e.what());
    }
}

// The module to play with, and (storing) the library made ready: the database is
// created once here, so that workers meet a ready file and the user hears about an
// unwritable library before any track is played.
std::string prepare(const AcquireOptions& o, const WalkResult& walk) {
    const auto say = [](const std::string& m) { std::fprintf(stderr, "kadrel: %s\n", printable(m).c_str()); };
    const std::string modulePath = o.noStore ? moduleWithoutRegistering() : ensureRegistered(say);
    if (!o.noStore) {
        Library ready(true);
        if (o.key.empty()) adoptLinkedKeys(ready, walk, o.quiet || o.json);
    }
    return modulePath;
}

unsigned jobsFor(const AcquireOptions& o, const WalkResult& walk) {
    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, walk.tracks.size())));
    // Workers start as copies of this process: what they will all load, they
    // find loaded.
    if (jobs > 1) {
        preloadFfmpegFor(walk.tracks);
        if (o.writeTags) preloadTagLibrary();
    }
    return jobs;
}

// The end of the batch on standard output and error, and its exit status.
int finish(const AcquireOptions& o, const Totals& totals, const TrackBatch& batch, std::size_t asked, double elapsed) {
    if (batch.locked()) {
        const std::size_t untried = batch.untried();
        std::fprintf(stderr,
                     "kadrel: stopped: the library database %s is locked by another program; %zu track%s not tried. "
                     "Run the same command again once that program%s is done: tracks stored already are skipped.\n",
                     printable(Library::databasePath()).c_str(), untried, untried == 1 ? " was" : "s were",
                     printable(LockedLibrary::holderText()).c_str());
    }
    const int signal = interruptSignal();
    // Quiet, a batch with nothing new to say says nothing.
    const bool quiet = o.quiet && !o.json;
    if (!o.json && (!quiet || totals.failed > 0 || batch.locked() || signal))
        printSummary(totals, {.asked = asked, .elapsed = elapsed, .signal = signal, .tags = o.writeTags});
    if (signal) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "interrupted: %zu of %zu track%s done, %zu left; what was stored is kept. "
                     "Run the same command again to resume: tracks stored already are skipped.\n",
                     totals.tracks, asked, asked == 1 ? "" : "s", asked - totals.tracks);
        return exitStatusFor(Failure{FailureKind::Interrupted, "interrupted", signal});
    }
    return totals.failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace

int runAcquire(const AcquireOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<TempoRange> range = effectiveRange(o.range);
    WalkResult walk = walkFor(o);
    if (o.listOnly) return listTracks(walk, o.nul);
    Totals totals;
    printWalkNotes(walk, o.json);
    printWalkProblems(walk, o.json, totals);
    if (walk.tracks.empty()) {
        if (!o.json) std::fprintf(stderr, "kadrel: no audio files found\n");
        return walk.problems.empty() ? kExitOk : kExitFailed;
    }
    const std::string modulePath = prepare(o, walk);
    FailedFiles failedFiles(!o.noStore, o.retryFailed || o.force);
    const std::vector<TrackOutcome> knownBad = passOverKnownBad(failedFiles, walk, o.key);
    const unsigned jobs = jobsFor(o, walk);
    TrackBatch batch(o, walk, requestsFor(o, walk, modulePath, range), range, failedFiles, totals);
    // From here on Ctrl-C or a termination request ends the batch cleanly: the tracks
    // under way stop within a media sample and store nothing (a tag write is dropped),
    // what was stored stays, and a later run resumes.
    catchInterrupts();
    batch.run(jobs, knownBad);
    failedFiles.save();
    if (!o.noStore) checkpointLibrary();
    const std::size_t asked = walk.problems.size() + walk.tracks.size() + knownBad.size();
    return finish(o, totals, batch, asked, secondsSince(start));
}

CommandBinding acquireBinding() { return commandOf(addAcquireOptions, acquireCommand); }

}  // namespace kadrel
