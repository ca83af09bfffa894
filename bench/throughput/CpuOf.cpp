// The CPU a command costs, and nothing else: starts COMMAND (posix_spawn, so no
// copy of this process runs before it), waits for it, and writes its user and
// system seconds and its largest resident set into REPORT, to the microsecond.
// The times are those of the command and of every process it waited for; the
// cost of whatever started cpu_of (a shell's fork, /usr/bin/time) is not in them.
//
// Usage: cpu_of REPORT COMMAND [ARG...]
// REPORT gets one line: "USER_S SYS_S MAXRSS_KIB". Exits with the command's
// status (128 + N when signal N ended it, 127 when it could not be started).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: cpu_of REPORT COMMAND [ARG...]\n", stderr);
        return 2;
    }
    pid_t child = 0;
    if (int err = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ); err != 0) {
        std::fprintf(stderr, "cpu_of: cannot start %s: %s\n", argv[2], std::strerror(err));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "cpu_of: wait: %s\n", std::strerror(errno));
            return 127;
        }
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr ||
        std::fprintf(report, "%.6f %.6f %ld\n", seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss) <
            0 ||
        std::fclose(report) != 0) {
        std::fprintf(stderr, "cpu_of: cannot write %s\n", argv[1]);
        return 127;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
