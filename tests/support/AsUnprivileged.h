// Runs part of a test as a user without privileges, so that permission checks hold
// even where the tests run as root (as CI does): the part runs in a forked child,
// which drops to user and group 65534 ("nobody") when the process is root, and
// keeps the test's own user otherwise (it has no privileges to drop). Header-only.
//
// The part returns an empty text when its checks hold, else what failed; it must
// not use the test framework's assertions (they would report in the child). The
// files it touches must be reachable by that user: the caller opens up the folders.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

constexpr uid_t kUnprivilegedId = 65534;

struct UnprivilegedRun {
    bool ran = false;     // false: the child could not become the unprivileged user
    std::string failure;  // what the part said failed, or how the child ended; empty when all held
};

inline UnprivilegedRun asUnprivileged(const std::function<std::string()>& part) {
    int report[2];
    if (::pipe(report) != 0) return {true, "pipe failed"};
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::fork();
    if (child < 0) return {true, "fork failed"};
    if (child == 0) {
        ::close(report[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0))
            ::_exit(3);
        const std::string failure = part();
        const ssize_t written = ::write(report[1], failure.data(), failure.size());
        ::_exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {true, "waitpid failed"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return {false, "could not become user 65534"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {true, "the unprivileged part ended abnormally (status " + std::to_string(status) + ")"};
    return {true, said};
}

}  // namespace testsupport
