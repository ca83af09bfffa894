/*
 * Runs one acquire as a child process with a pipe on each side: file names go in on its standard
 * input, result lines come back on its standard output. The constructor spawns the child, makes
 * the output end non-blocking and hands over the names before it returns. After that, read() is
 * called until it returns false, and wait() then reaps the child. pid_ doubles as the state: above
 * zero, there is a child not yet reaped.
 */
#include "host/cli/watch/MeasureRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kadrel {

namespace {

std::vector<std::string> argumentsFor(const std::string& program, const MeasureRequest& r) {
    std::vector<std::string> args = {program, "acquire", "--json"};
    if (r.jobs) args.insert(args.end(), {"--jobs", std::to_string(r.jobs)});
    // Folders win: when a request has both, its files are not passed on.
    if (r.folders.empty())
        args.insert(args.end(), {"--from-list", "-", "--null"});
    else
        args.insert(args.end(), r.folders.begin(), r.folders.end());
    return args;
}

// Writes the names, each ended by a NUL byte, and closes the pipe. A run that ended
// early (EPIPE) simply reads fewer names.
void writeNames(int fd, const std::vector<std::string>& names) {
    // The names "a" and "bc" become five bytes: a, NUL, b, c, NUL. A path cannot hold a NUL, so
    // even a name with a newline in it arrives whole.
    std::string text;
    for (const std::string& n : names) text.append(n).push_back('\0');
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the parent's ends out of the child: if it held the write end of its
        // own input, it would never see that input end. The copies made by dup2 do not carry the
        // flag, so they stay open.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
        read = fds[0];
        write = fds[1];
    }
};

}  // namespace

MeasureRun::MeasureRun(const std::string& program, const MeasureRequest& request) {
    if (program.empty())
        throw std::runtime_error("cannot tell where this program is (/proc/self/exe), to start acquire");
    const std::vector<std::string> args = argumentsFor(program, request);
    std::vector<char*> argv;
    // These pointers lead into args, which must stay unchanged until the spawn is over.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Pipe in, out;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out.write, STDOUT_FILENO);
    // The watcher ignores SIGPIPE (a run that ends early must not end it); the run gets
    // the usual handling of every signal back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int error = ::posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(in.read);
    ::close(out.write);
    if (error != 0) {
        ::close(in.write);
        ::close(out.read);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    out_ = out.read;
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    writeNames(in.write, request.folders.empty() ? request.files : std::vector<std::string>{});
}

MeasureRun::~MeasureRun() {
    if (pid_ > 0) {
        stop();
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

bool MeasureRun::read(std::vector<TrackOutcome>& outcomes) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return true;  // EAGAIN: more later
        if (got == 0) return false;
        // A read may end inside a line: "ab\ncd" yields the line "ab" and leaves "cd" in partial_
        // for the next call.
        partial_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
            // A line that is not a result line has nothing to report.
            if (std::optional<TrackOutcome> o = outcomeFromLine(partial_.substr(0, end)))
                outcomes.push_back(std::move(*o));
        }
    }
}

void MeasureRun::stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

int MeasureRun::wait() {
    if (pid_ <= 0) return 0;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the id may be given to another process; clearing it keeps a later stop() from
    // signalling that one.
    pid_ = -1;
    // An exit code of 3 gives 3; an end by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kadrel
