/*
 * Opens a path read-only and then checks the opened descriptor, not the path, so the answer
 * concerns the very file that will be read even if the name is changed meanwhile. Every refusal
 * closes the descriptor again, leaving the object as if nothing had been opened. Reads carry their
 * own offset and share no file position.
 */
#include "host/cli/decode/PlainFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadrel {
namespace {

std::string reasonForErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return "no such file";
        case EACCES:
        case EPERM: return "permission denied: the file is not readable";
        case EISDIR: return "is a directory";
        case ELOOP: return "too many levels of symbolic links";
        case ENAMETOOLONG: return "the file name is too long";
        default: return std::string("cannot open the file: ") + std::strerror(error);
    }
}

}  // namespace

PlainFile::~PlainFile() { close(); }

std::optional<std::string> PlainFile::open(const std::string& path) {
    close();
    if (path.empty()) return "no such file";
    // O_NONBLOCK so that a FIFO never blocks the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return reasonForErrno(errno);
    fd_ = fd;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // errno is saved first because close() may overwrite it.
        const int error = errno;
        close();
        return reasonForErrno(error);
    }
    if (S_ISDIR(info.st_mode)) {
        close();
        return "is a directory";
    }
    if (!S_ISREG(info.st_mode)) {
        close();
        return "not a regular file";
    }
    if (info.st_size == 0) {
        close();
        return "the file is empty";
    }
    size_ = info.st_size;
    return std::nullopt;
}

// Loops because pread may return fewer bytes than asked before the end. An interrupted call is
// retried, and a result of 0 means the end, so the count so far is returned.
long PlainFile::readAt(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) const {
    if (fd_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t got = ::pread(fd_, buffer + done, capacity - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

// Setting fd_ to -1 makes a second call harmless, and open() relies on this when it closes first.
void PlainFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

}  // namespace kadrel
