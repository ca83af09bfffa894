// Runs jobs in worker processes. The tempo filter's graph lock is process-wide,
// so parallel acquisition needs processes, not threads. A worker that dies in the
// middle of a job (a crash in a decoder, say) costs that one job, not the batch.
// [main process]: the pool and its outcomes. Work and Leave run in the [worker process],
// which is forked from the parent's one thread: it keeps the parent's memory as it was
// (signal handlers, settings read so far) but no other thread, and must open its own
// database connection and load its own module; it exits without running destructors.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kadrel {

class WorkerPool {
public:
    // In a worker: turns one request into one reply. Runs in the child process only.
    using Work = std::function<std::string(const std::string& request)>;
    // In a worker, once no request is left for it and before it exits: lets go of
    // what it holds (a database connection, say). A worker exits without running
    // destructors, so this is the only way out that closes anything.
    using Leave = std::function<void()>;
    // In the parent: a job's reply, or nullptr-free failure text when its worker died.
    struct Outcome {
        std::size_t index = 0;
        bool workerDied = false;
        std::string reply;       // the worker's reply when it did not die
        std::string deathCause;  // "killed by signal 11" and the like
    };

    // Runs up to `workers` processes (at least one; the first is forked here, the rest
    // as jobs are handed out). Call before the parent starts threads.
    WorkerPool(unsigned workers, Work work, Leave leave = {});
    ~WorkerPool();  // as finish()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands out the requests, at most one per worker at a time, and reports each
    // outcome as it arrives. `onStart` is told when a job is handed out. Jobs left
    // when no worker can be started any more are reported as failed. Once `stop`
    // (when given) says so, no further job is handed out and the busy workers are sent
    // SIGINT, so that they cut their jobs short: the jobs under way are waited for
    // and reported, the rest are not reported at all. `stop` is asked whenever a
    // signal wakes the wait for the workers.
    void run(const std::vector<std::string>& requests, const std::function<void(std::size_t index)>& onStart,
             const std::function<void(const Outcome&)>& onDone, const std::function<bool()>& stop = {});

    // Tells every worker to leave and waits until all have exited.
    void finish();
    // From `onDone`: hand out no more requests. Jobs already handed out still finish and
    // are reported; the rest are not reported at all.
    void stop() { stopped_ = true; }
    // From `onDone` for job `index`: the job is not done; it is handed out again, as
    // `request`, before the requests not handed out yet. It is then reported again.
    void requeue(std::size_t index, std::string request) { again_.push_back({index, std::move(request)}); }

private:
    struct Worker {
        pid_t pid = -1;
        int fd = -1;
        bool busy = false;
        std::size_t job = 0;
    };
    struct Run;
    bool stopped(const Run& run) const;
    bool jobsLeft(const Run& run) const;
    void report(Run& run, const Outcome& outcome);
    void dispatch(Run& run, Worker& w);
    bool awaitReplies(Run& run);
    void collect(Run& run, Worker& w);
    bool spawn(Worker& w);
    void dismiss(Worker& w);  // tells it to exit
    void interruptBusy();     // sends SIGINT to every busy worker
    void await(Worker& w);    // waits until it has
    std::string reap(Worker& w);

    Work work_;
    Leave leave_;
    std::vector<Worker> workers_;
    bool stopped_ = false;
    std::deque<std::pair<std::size_t, std::string>> again_;  // jobs to hand out again
};

}  // namespace kadrel
