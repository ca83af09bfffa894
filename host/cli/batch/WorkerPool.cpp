#include "host/cli/batch/WorkerPool.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kadrel {

namespace {

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Messages are a 32-bit length followed by that many bytes.
// Sent in one piece, so that the reader wakes once, to the whole message.
bool sendMessage(int fd, const std::string& m) {
    const std::uint32_t n = static_cast<std::uint32_t>(m.size());
    std::string framed(sizeof n + m.size(), '\0');
    std::memcpy(framed.data(), &n, sizeof n);
    std::memcpy(framed.data() + sizeof n, m.data(), m.size());
    return writeAll(fd, framed.data(), framed.size());
}

bool receiveMessage(int fd, std::string& m) {
    std::uint32_t n = 0;
    if (!readAll(fd, &n, sizeof n)) return false;
    m.resize(n);
    return n == 0 || readAll(fd, m.data(), n);
}

[[noreturn]] void serve(int fd, const WorkerPool::Work& work, const WorkerPool::Leave& leave) {
    std::string request;
    while (receiveMessage(fd, request)) {
        if (!sendMessage(fd, work(request))) break;
    }
    if (leave) {
        try {
            leave();
        } catch (...) {  // nothing is left to report it to
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    // A worker leaves by _exit, past the leak check that runs at exit; run it here,
    // so that sanitizer builds check what every track left behind in the worker.
    __lsan_do_leak_check();
#endif
    ::_exit(0);
}

}  // namespace

WorkerPool::WorkerPool(unsigned workers, Work work, Leave leave) : work_(std::move(work)), leave_(std::move(leave)) {
    workers_.resize(workers == 0 ? 1 : workers);
    // The others are forked as the first jobs are handed out, so that each starts
    // on its job while the next is being forked.
    if (!spawn(workers_.front()))
        throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(errno));
}

WorkerPool::~WorkerPool() { finish(); }

void WorkerPool::finish() {
    // All are told first and waited for after: a worker takes a moment to go.
    for (Worker& w : workers_) dismiss(w);
    for (Worker& w : workers_) await(w);
}

bool WorkerPool::spawn(Worker& w) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        for (Worker& other : workers_)
            if (other.fd >= 0) ::close(other.fd);
        serve(fds[1], work_, leave_);
    }
    ::close(fds[1]);
    w.pid = pid;
    w.fd = fds[0];
    w.busy = false;
    return true;
}

std::string WorkerPool::reap(Worker& w) {
    std::string cause = "the worker process ended unexpectedly";
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
        int status = 0;
        if (::waitpid(w.pid, &status, 0) == w.pid) {
            if (WIFSIGNALED(status))
                cause = std::string("the worker process was killed by signal ") + std::to_string(WTERMSIG(status)) +
                        " (" + strsignal(WTERMSIG(status)) + ")";
            else if (WIFEXITED(status))
                cause = "the worker process exited with status " + std::to_string(WEXITSTATUS(status));
        }
    }
    w.pid = -1;
    w.busy = false;
    return cause;
}

void WorkerPool::dismiss(Worker& w) {
    if (w.fd >= 0) {
        ::shutdown(w.fd, SHUT_WR);  // the worker sees the end of its requests and exits
        ::close(w.fd);
        w.fd = -1;
    }
    w.busy = false;
}

void WorkerPool::interruptBusy() {
    for (const Worker& w : workers_)
        if (w.busy && w.pid > 0) ::kill(w.pid, SIGINT);
}

void WorkerPool::await(Worker& w) {
    if (w.pid > 0) {
        int status = 0;
        ::waitpid(w.pid, &status, 0);
        w.pid = -1;
    }
}

// One run() of the pool: its requests and callbacks, and how far it has got.
struct WorkerPool::Run {
    const std::vector<std::string>& requests;
    const std::function<void(std::size_t)>& onStart;
    const std::function<void(const Outcome&)>& onDone;
    const std::function<bool()>& stop;
    std::size_t next = 0;      // the first request not handed out yet
    std::size_t finished = 0;  // jobs reported and not requeued
    bool told = false;         // the busy workers were sent SIGINT
};

bool WorkerPool::stopped(const Run& run) const { return stopped_ || (run.stop && run.stop()); }

bool WorkerPool::jobsLeft(const Run& run) const { return run.next < run.requests.size() || !again_.empty(); }

// Reports an outcome; a job requeued from onDone is not finished.
void WorkerPool::report(Run& run, const Outcome& outcome) {
    const std::size_t before = again_.size();
    run.onDone(outcome);
    if (again_.size() == before) ++run.finished;
}

// Hands `w` the next job (one handed back first), starting it when it is not running.
void WorkerPool::dispatch(Run& run, Worker& w) {
    while (jobsLeft(run) && !w.busy && !stopped(run)) {
        if (w.fd < 0 && !spawn(w)) return;
        std::size_t index = run.next;
        std::string again;
        if (!again_.empty()) {
            index = again_.front().first;
            again = std::move(again_.front().second);
            again_.pop_front();
        } else {
            ++run.next;
        }
        run.onStart(index);
        if (sendMessage(w.fd, again.empty() ? run.requests[index] : again)) {
            w.busy = true;
            w.job = index;
        } else {
            report(run, Outcome{index, true, {}, reap(w)});
        }
    }
}

// Waits until a busy worker has replied or died, and reports each that has. False when
// no worker is busy (none could be started again).
bool WorkerPool::awaitReplies(Run& run) {
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    for (Worker& w : workers_)
        if (w.busy) {
            fds.push_back({w.fd, POLLIN, 0});
            owners.push_back(&w);
        }
    if (fds.empty()) return false;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("waiting for workers failed: ") + std::strerror(errno));
        // A Ctrl-C reaches the workers too; a termination request sent to this
        // process alone is passed on, so that the batch stops as quickly.
        if (!run.told && run.stop && run.stop()) {
            interruptBusy();
            run.told = true;
        }
        return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0) collect(run, *owners[i]);
    return true;
}

// The reply (or the death) of busy worker `w`, reported; then its next job.
void WorkerPool::collect(Run& run, Worker& w) {
    Outcome o;
    o.index = w.job;
    if (receiveMessage(w.fd, o.reply)) {
        w.busy = false;
    } else {
        o.workerDied = true;
        o.deathCause = reap(w);
    }
    report(run, o);
    dispatch(run, w);
    // Nothing left for it: let it go now, while the others finish theirs.
    if (!w.busy && (!jobsLeft(run) || stopped(run))) dismiss(w);
}

void WorkerPool::run(const std::vector<std::string>& requests, const std::function<void(std::size_t)>& onStart,
                     const std::function<void(const Outcome&)>& onDone, const std::function<bool()>& stop) {
    Run run{requests, onStart, onDone, stop};
    for (Worker& w : workers_) dispatch(run, w);
    while (run.finished < requests.size())
        if (!awaitReplies(run)) break;
    // Jobs no worker could be started for.
    const std::string cause = "no worker process could be started";
    for (; !again_.empty() && !stopped(run); again_.pop_front()) onDone(Outcome{again_.front().first, true, {}, cause});
    for (; run.next < requests.size() && !stopped(run); ++run.next) onDone(Outcome{run.next, true, {}, cause});
}

}  // namespace kadrel
