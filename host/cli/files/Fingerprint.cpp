#include "host/cli/files/Fingerprint.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/cli/files/Fnv1a.h"

namespace kadrel {

namespace {

// Reads `size` bytes at `offset` in full; false on a read error or a short file.
bool readAt(int fd, char* into, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::string hex(std::uint64_t v) {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace

std::optional<FileFingerprint> fingerprintOf(const std::string& path) {
    // Without waiting: a named pipe in a list must not hang the batch.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<FileFingerprint> out;
    if (::fstat(fd, &st) != 0) {
        // errno says why
    } else if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The whole file when it is no longer than both ends together.
        const bool whole = size <= 2 * kFingerprintEdgeBytes;
        const std::size_t edge = whole ? static_cast<std::size_t>(size) : kFingerprintEdgeBytes;
        std::vector<char> bytes(whole ? edge : 2 * edge);
        errno = 0;
        if (readAt(fd, bytes.data(), edge, 0) &&
            (whole || readAt(fd, bytes.data() + edge, edge, static_cast<off_t>(size - edge)))) {
            const FileIdentity identity = identityFrom(st);
            out = FileFingerprint{
                identity, {size, identity.modifiedNs, hex(fnv1a64(std::string_view(bytes.data(), bytes.size())))}};
        } else if (errno == 0) {
            errno = EIO;  // the file shrank while it was read
        }
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return out;
}

bool stillTheFileMeasured(const FileFingerprint& here, const PortableFingerprint& measured,
                          const std::optional<FileIdentity>& measuredIdentity) {
    if (here.portable != measured) return false;
    const bool sameFile = measuredIdentity && measuredIdentity->device == here.identity.device &&
                          measuredIdentity->inode == here.identity.inode;
    return !sameFile || *measuredIdentity == here.identity;
}

}  // namespace kadrel
