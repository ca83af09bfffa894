// The one track worker: a track opened by the decoder, played through a new filter of
// the Kadrel module (ModuleTrack.h), and then, as asked,
// - committed to the library database with what the host keeps beside the tempo, and
//   its tag written (acquire), after the host's own rules have had their say (a track
//   current, set by hand or moved is passed over);
// - read through the module's progress interface and released uncommitted, so that no
//   library database is opened, created or written (acquire --no-store): the outcome
//   holds what a commit would store, its date the local time when the tempo was read;
// - or played whole, in this process, with an observer of every estimate (analyze).
// Every failure becomes the outcome's Failure.
// [worker process] for acquire and --no-store: made in the parent before the fork, used
// after it in each worker, which loads the module and opens the library there, so no
// module state or connection crosses a fork. [main process] for analyze.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "contract/KadrelProgress.h"
#include "host/cli/batch/TrackMessages.h"
#include "host/cli/decode/DecoderEngine.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/MovedItems.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/play/ModuleTrack.h"

namespace kadrel {

// What analyze learned of one file.
struct Analysis {
    std::optional<std::string> failure;  // why it could not be analysed
    PcmFormat format;                    // what the file holds (once opened)
    double audioSeconds = 0;             // played
    std::string warning;                 // the decoder's damage report
    KadrelProgress result{};             // the filter's progress after the whole file: commitTempo …
};

class TrackWorker {
public:
    // One track, start to end.
    TrackOutcome run(const TrackRequest& request);

    // Plays `path` whole through the module `module()` names (asked once the file is
    // open), every estimate going to `observer`. ModuleError when the module cannot be
    // loaded.
    Analysis analyze(const std::string& path, long sampleFrames, const std::function<std::string()>& module,
                     IKadrelEstimateObserver* observer);

    // Closes the worker's connection to the library before the worker exits.
    void leave() { library_.reset(); }

private:
    void measureOnly(const TrackRequest& r, TrackOutcome& o);
    void acquire(const TrackRequest& r, TrackOutcome& o);
    bool open(ModuleTrack& track, const TrackRequest& r, TrackOutcome& o, const FileIdentity* opened);
    bool makeFilter(ModuleTrack& track, const TrackRequest& r, TrackOutcome& o);
    bool play(ModuleTrack& track, const TrackRequest& r, bool stopWhenSettled, TrackOutcome& o,
              const FileIdentity* opened);
    void storeCommitted(const TrackRequest& r, const FileIdentity& measured, const TrackInfo& tags, TrackOutcome& o);
    std::optional<StoredTrack> recordBeside(Library& library, const TrackRequest& r, const FileIdentity& measured,
                                            const TrackInfo& tags, TrackOutcome& o);
    bool takeOverMoved(const TrackRequest& r, TrackOutcome& o);
    bool passOver(const TrackRequest& r, const std::optional<StoredTrack>& stored, const FileIdentity& looked,
                  bool& measure, TrackOutcome& o);
    bool playAndCommit(const TrackRequest& r, bool stopWhenSettled, TrackOutcome& o, FileIdentity& measured,
                       TrackInfo& tags);
    bool commit(ModuleTrack& track, TrackOutcome& o);
    bool skipCurrent(const TrackRequest& r, const std::optional<StoredTrack>& stored, const struct stat& st,
                     TrackOutcome& o);
    void awaitWriteLock();
    std::optional<std::string> libraryGone();
    Library& openLibrary();
    ModuleHost& module(const std::string& path);

    std::unique_ptr<ModuleHost> host_;
    std::unique_ptr<Library> library_;
    MissingItems missing_;  // gone items, looked up at the first new file
};

}  // namespace kadrel
