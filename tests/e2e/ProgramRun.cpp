/*
 * Starts child processes and collects what they write to standard output and error through two
 * pipes. spawn forks and hands back the read ends; pump polls them and fills outBuffer_ and err_,
 * and readLine, awaitError and wait differ mainly in the condition at which they let pump stop.
 * wait must read both pipes to their end before it reaps the child, then it moves the buffers into
 * the result and sets finished_. From then on signalGroup does nothing and wait repeats the stored
 * result.
 */
#include "tests/e2e/ProgramRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// exec; the closing nullptr marks the end of the array for it.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Forks and executes; the child's output goes to the two pipes returned.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, bool ownGroup,
            const std::string& input, int& outFd, int& errFd) {
    if (argv.empty()) throw std::runtime_error("no program to run");
    int out[2], err[2];
    // Close-on-exec drops the child's original pipe ends at execvpe; the copies dup2 makes stay
    // open as its standard output and error.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> args = argv, env = environment;
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // Done before exec, so whatever the program forks is born into the group.
        if (ownGroup) ::setpgid(0, 0);
        const int in = ::open(input.c_str(), O_RDONLY);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        if (in < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execvpe(argp[0], argp.data(), envp.data());
        // Standard error is the pipe by now, so a program that cannot be executed throws nothing:
        // the caller gets exit code 127 and this text in err.
        const std::string why = std::string("cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(127);
    }
    if (ownGroup) ::setpgid(pid, pid);  // also here, so the group exists before we signal it
    ::close(out[1]);
    ::close(err[1]);
    // The write ends had to be closed here first: read reports the end only when no process holds
    // one any more.
    outFd = out[0];
    errFd = err[0];
    return pid;
}

// Reads what one descriptor has; false at its end.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        // Only an interrupted read is tried again; other errors count as the end, and pump closes
        // the descriptor.
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void reap(pid_t pid, RunResult& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = -1;
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& needle) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

std::vector<std::string> RunResult::outLines() const { return splitLines(out); }
std::vector<std::string> RunResult::errLines() const { return splitLines(err); }

std::string RunResult::describe() const {
    std::string text = "exit " + std::to_string(exitCode);
    if (signal != 0) text += " (signal " + std::to_string(signal) + ")";
    return text + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::string& input) {
    BackgroundRun run(argv, environment, input);
    return run.wait();
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                             const std::string& input) {
    pid_ = spawn(argv, environment, true, input, outFd_, errFd_);
}

BackgroundRun::~BackgroundRun() {
    if (!finished_) {
        // Without the kill, wait would block for as long as the program chose to run.
        signalGroup(SIGKILL);
        wait();
    }
}

template <typename Enough>
void BackgroundRun::pump(Enough enough) {
    while (outFd_ >= 0 || errFd_ >= 0) {
        // Asked before each poll, so text already buffered is enough and nothing blocks.
        if (enough()) return;
        pollfd fds[2];
        nfds_t n = 0;
        if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        int timeout = -1;
        if (deadline_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            // The cast cuts 1.7 ms down to 1; the added one makes poll sleep past the deadline
            // instead of waking just before it.
            timeout = static_cast<int>(left.count()) + 1;
        }
        if (::poll(fds, n, timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A closed pipe shows up here as a hang-up even with nothing to read; drain then
            // returns false and the descriptor is retired.
            if (fds[i].revents == 0) continue;
            const bool isOut = fds[i].fd == outFd_;
            if (!drain(fds[i].fd, isOut ? outBuffer_ : err_)) {
                ::close(fds[i].fd);
                (isOut ? outFd_ : errFd_) = -1;
            }
        }
    }
}

std::optional<std::string> BackgroundRun::readLine(std::chrono::milliseconds within) {
    deadline_ = std::chrono::steady_clock::now() + within;
    pump([this] { return outBuffer_.find('\n') != std::string::npos; });
    deadline_.reset();
    // If standard output has ended, the call below may still hand out a last line without a
    // newline.
    if (outBuffer_.find('\n') == std::string::npos && outFd_ >= 0) return std::nullopt;  // none in time
    return readLine();
}

std::optional<std::string> BackgroundRun::readLine() {
    pump([this] { return outBuffer_.find('\n') != std::string::npos; });
    const std::size_t end = outBuffer_.find('\n');
    if (end == std::string::npos) {
        if (outBuffer_.empty()) return std::nullopt;
        std::string last = std::move(outBuffer_);
        outBuffer_.clear();
        return last;
    }
    std::string line = outBuffer_.substr(0, end);
    outBuffer_.erase(0, end + 1);
    return line;
}

void BackgroundRun::signalGroup(int signal) {
    // A negative number addresses the group. With pid_ still -1 it would turn into process 1, and
    // after reaping the number may belong to someone else, hence both conditions.
    if (pid_ > 0 && !finished_) ::kill(-pid_, signal);
}

bool BackgroundRun::awaitError(const std::string& text) {
    pump([&] { return err_.find(text) != std::string::npos; });
    return err_.find(text) != std::string::npos;
}

RunResult BackgroundRun::wait() {
    if (finished_) return result_;
    // Reading comes before reaping, since a child blocked on a full pipe would never exit.
    pump([] { return false; });
    reap(pid_, result_);
    finished_ = true;
    result_.out = std::move(outBuffer_);
    result_.err = std::move(err_);
    // In a sanitizer build every process of the program reports here, the forked
    // workers and the loaded module included; a report fails the test whatever the
    // exit status was.
    for (const char* mark : {"Sanitizer", "runtime error:"})
        if (result_.err.find(mark) != std::string::npos) ADD_FAILURE() << "sanitizer report:\n" << result_.err;
    return result_;
}

}  // namespace e2e
