// One `kadrel acquire --json` run that watch starts to measure what it found: the files
// it names on the run's standard input (--from-list - --null), or whole folders (a scan:
// what acquire would do for them, resuming). Running acquire as a program of its own
// keeps every rule of a batch in one place (resume by file identity, hand-set tempos,
// known bad files, ignore rules, the library lock, Ctrl-C), keeps the watcher's memory
// flat whatever a batch holds, and lets a crash in a batch cost that batch only.
// No shell is involved: the arguments go to the program as they are.
// [main process]; the run's result lines are read without blocking, from the watcher's
// event loop.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "host/cli/batch/TrackCodec.h"

namespace kadrel {

struct MeasureRequest {
    std::vector<std::string> files;    // measured as named
    std::vector<std::string> folders;  // walked, as acquire walks
    unsigned jobs = 0;                 // acquire --jobs; 0: its default
};

class MeasureRun {
public:
    // Starts `program acquire ...` for `request`. Throws std::runtime_error when it
    // cannot be started.
    MeasureRun(const std::string& program, const MeasureRequest& request);
    ~MeasureRun();  // stops the run if it still goes, and reaps it
    MeasureRun(const MeasureRun&) = delete;
    MeasureRun& operator=(const MeasureRun&) = delete;

    // The run's standard output, for poll().
    int fd() const { return out_; }
    // Reads the result lines there are now into `outcomes` (TrackCodec.h). False once
    // the output has ended (the run has finished or is about to).
    bool read(std::vector<TrackOutcome>& outcomes);
    // Asks the run to stop (SIGTERM): acquire finishes within a fraction of a second,
    // keeping what it stored.
    void stop();
    // Waits for the run to end; its exit status (128 + signal when a signal ended it).
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string partial_;
};

}  // namespace kadrel
