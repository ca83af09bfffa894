#include "host/cli/play/TrackGate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kadrel {

namespace {

constexpr const char* kGateVariable = "KADREL_TRACK_GATE";

// The gate's descriptor, -1 when there is none (or it is closed for good).
int openGate() {
    const char* path = std::getenv(kGateVariable);
    if (path == nullptr || *path == '\0') return -1;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    // Opened without waiting for a writer (a gate the test has already let go of
    // reads as end of file), then read with waiting.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void passTrackGate() {
    static int gate = openGate();
    if (gate < 0) return;
    char token = 0;
    ssize_t got = 0;
    do {
        got = ::read(gate, &token, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) return;
    // End of file or a broken gate: open from now on.
    ::close(gate);
    gate = -1;
}

}  // namespace kadrel
