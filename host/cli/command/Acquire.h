// kadrel acquire: measures the tempo of audio files and stores it in the library
// database; with --explain, says what it would do with each and why (Explain.cpp).
// Exit status: 0 also when the only failures are files known bad from earlier runs;
// 1 for a new failure; 2 for a usage error; 128 + the signal when interrupted.
// [main process]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/batch/Shard.h"
#include "host/cli/library/TempoRange.h"

namespace CLI {
class App;
}

namespace kadrel {

struct AcquireOptions {
    std::vector<std::string> paths;
    unsigned jobs = 0;                 // 0: one per core
    bool force = false;                // acquire even tracks whose stored date is current
    bool json = false;                 // one JSON object per track instead of text
    std::string key;                   // item key for a single file; empty: the absolute path
    long sampleFrames = 0;             // frames per media sample; 0: a tenth of a second
    bool writeTags = false;            // write settled tempos into the files' own tags
    bool forceTags = false;            // replace a BPM tag that is already there
    bool wholeTracks = false;          // play every track to its end, not only until it settles
    bool retryUnsettled = false;       // measure only the tracks stored as not settled
    bool retryFailed = false;          // try again the files recorded as known bad (KnownBad.h)
    bool quiet = false;                // print the summary and errors only
    std::optional<TempoRange> range;   // for the tags, in place of the saved range
    std::optional<Shard> shard;        // only the tracks of this shard (RequestList.h)
    std::string fromList;              // a file naming the tracks, in place of `paths`
    bool nul = false;                  // the list's names (in and out) end in NUL bytes, not newlines
    bool listOnly = false;             // print the tracks it would measure, and nothing more
    bool noStore = false;              // measure and print only (TrackWorker::measureOnly)
    unsigned lockWait = 60;            // seconds to keep tracks pending while the library is locked
    std::vector<std::string> explain;  // say what would be done with these, and why
};

void addAcquireOptions(CLI::App& command, AcquireOptions& options);
// The command as the table runs it: --explain, or the options' checks (a usage
// failure is thrown) and then runAcquire.
int acquireCommand(const AcquireOptions& options);

int runAcquire(const AcquireOptions& options);
// acquire --explain PATH...: what acquire would do with each and why.
int runExplain(const AcquireOptions& options);

}  // namespace kadrel
