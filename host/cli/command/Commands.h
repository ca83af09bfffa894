// The `kadrel` sub-commands. Each returns the process exit status:
// 0 success, 1 when a track or the library could not be handled, 2 for a usage error.
// acquire: 0 also when the only failures are files known bad from earlier runs; 1 for
// a new failure; 128 + the signal when interrupted.
// [main process]: each run* function is a command's main.
#pragma once

#include <string>
#include <vector>

#include "host/cli/library/Failure.h"

namespace kadrel {

inline constexpr int ExitOk = kExitOk;
inline constexpr int ExitFailed = kExitFailed;
inline constexpr int ExitUsage = kExitUsage;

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
    std::string range;                 // "LO-HI" for the tags, in place of the saved range
    std::string shard;                 // "K/N": only the tracks of shard K of N (RequestList.h)
    std::string fromList;              // a file naming the tracks, in place of `paths`
    bool nul = false;                  // the list's names (in and out) end in NUL bytes, not newlines
    bool listOnly = false;             // print the tracks it would measure, and nothing more
    bool noStore = false;              // measure and print only (MeasureOnly.h)
    unsigned lockWait = 60;            // seconds to keep tracks pending while the library is locked
    std::vector<std::string> explain;  // say what would be done with these, and why
};

struct WatchOptions {
    std::vector<std::string> folders;  // empty: those of `config watch add`
    double settleSeconds = 2.0;        // quiet after a file's last write before it is measured
    double rescanSeconds = 600;        // the scan interval once inotify watches ran out
    unsigned jobs = 0;                 // worker processes of each measuring run
    bool json = false;
};

struct ImportOptions {
    std::vector<std::string> files;     // result lines of acquire --json --no-store
    std::vector<std::string> pathMaps;  // "OLD=NEW" (PathMap.h)
};

struct ShowOptions {
    std::vector<std::string> keys;  // item keys, files or folders; empty: every item
    bool json = false;              // the same as format "json"
    std::string format = "table";   // table, json, csv, m3u
    std::string where;              // a query (library/Query.h): only the items it matches
    std::string tempo;              // "LO-HI": only tempos in it (after the range)
    bool unsettled = false;
    bool handSet = false;
    bool missing = false;  // only items whose file is gone
    bool failed = false;   // the known bad files instead (KnownBad.h)
    std::string sort;      // tempo, path, date; empty: path order, or as named
    std::string range;     // "LO-HI" in place of the saved range
};

struct SetOptions {
    std::vector<std::string> args;  // [TEMPO] KEY|PATH...
    bool twice = false;
    bool half = false;
    bool clear = false;
    bool alternative = false;  // the detector's alternative as the hand-set tempo
    bool confirm = false;      // the tempo (the new one, else the stored) checked by ear
    std::string where;         // a query: the tracks it matches (among those named)
    bool writeTags = false;
    std::string range;
};

struct ConfigOptions {
    std::string setting;  // empty: show all; "location", "range"
    std::string value;
    bool useDefault = false;  // location --default
    bool clearValue = false;  // range --clear
    std::string item;         // ignore add|remove PATTERN, watch add|remove FOLDER
};

struct PruneOptions {
    std::vector<std::string> folders;
    bool dryRun = false;
};

struct RelocateOptions {
    std::string from;
    std::string to;
};

struct AnalyzeOptions {
    std::string file;
    bool trace = false;
    bool json = false;
    long sampleFrames = 0;
    std::string plot;  // also draw the estimates as a page into this file
};

struct ReportOptions {
    std::string output = "kadrel-report.html";  // "-": standard output
    std::vector<std::string> names;             // keys, files and folders; empty: every item
    std::string where;                          // a query: only the items it matches
};

struct ServeOptions {
    int port = 8765;    // 0: a free port the system picks
    bool open = false;  // open the page in the user's browser
};

int runAcquire(const AcquireOptions& options);
// acquire --explain PATH...: what acquire would do with each and why (Explain.cpp).
int runExplain(const AcquireOptions& options);
int runShow(const ShowOptions& options);
// show --failed: the known bad files with their reasons (ShowFailed.cpp).
int runShowFailed(const ShowOptions& options);
int runAnalyze(const AnalyzeOptions& options);
int runReport(const ReportOptions& options);
int runRegister();
int runUnregister();
int runStatus();
int runSet(const SetOptions& options);
int runConfig(const ConfigOptions& options);
int runPrune(const PruneOptions& options);
int runRelocate(const RelocateOptions& options);
int runImport(const ImportOptions& options);
// kadrel watch (Watch.cpp): runs until SIGINT or SIGTERM, then exits 0.
int runWatch(const WatchOptions& options);
int runServe(const ServeOptions& options);

// An error message as printed, with what to do added when it says that the registry
// file is damaged: it can be moved aside, and `kadrel register` then starts a new one.
std::string withRegistryHint(const std::string& message);

}  // namespace kadrel
