/*
 * Opens a regular file for reading at any offset, and picks a media type from a path's extension.
 * open() gives either an object that owns the descriptor or nothing, with the reason in `why`. The
 * size is taken once, at opening, so later growth does not show in it.
 */
#include "host/cli/web/AudioFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kadrel::web {

namespace {

struct Kind {
    const char* extension;
    const char* type;
};

constexpr Kind kKinds[] = {
    {"mp3", "audio/mpeg"},       {"flac", "audio/flac"},    {"wav", "audio/wav"},   {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},        {"opus", "audio/ogg"},     {"m4a", "audio/mp4"},   {"mp4", "audio/mp4"},
    {"aac", "audio/aac"},        {"aif", "audio/aiff"},     {"aiff", "audio/aiff"}, {"webm", "audio/webm"},
    {"mka", "audio/x-matroska"}, {"wma", "audio/x-ms-wma"},
};

}  // namespace

std::string audioMediaType(const std::string& path) {
    // Whichever of dot and slash comes last decides: in "/a.b/song" it is the slash, so there is
    // no extension.
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return "application/octet-stream";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Kind& k : kKinds)
        if (extension == k.extension) return k.type;
    return "application/octet-stream";
}

std::optional<AudioFile> AudioFile::open(const std::string& path, std::string& why) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait here, before the
    // check below can turn it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ENOENT ? "the file is gone" : std::string("cannot open the file: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // Asked of the descriptor, not the path, so the answer is about the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return std::nullopt;
    }
    return AudioFile(fd, static_cast<std::uint64_t>(st.st_size));
}

AudioFile::~AudioFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The object moved from is left with -1, so its destructor does not close the descriptor.
AudioFile::AudioFile(AudioFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

long AudioFile::read(std::uint64_t offset, char* into, std::size_t capacity) const {
    for (;;) {
        // pread leaves the descriptor's position alone, so calls do not depend on each other; it
        // may give fewer bytes than asked, and gives 0 at the end.
        const ssize_t n = ::pread(fd_, into, capacity, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

}  // namespace kadrel::web
