#include "host/cli/decode/FileSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kadrel {
namespace {

// Size of the I/O context's read buffer: large enough that FFmpeg reads the
// file in few system calls, small enough to keep a decoder light.
constexpr int IoBufferSize = 64 * 1024;

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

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

FileSource::~FileSource() { close(); }

std::optional<std::string> FileSource::open(const std::string& path) {
    close();
    if (path.empty()) return "no such file";
    // O_NONBLOCK so that a FIFO never blocks the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return reasonForErrno(errno);
    fd_ = fd;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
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
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(IoBufferSize));
    if (buffer != nullptr)
        io_ = avio_alloc_context(buffer, IoBufferSize, 0, this, &FileSource::readPacket, nullptr,
                                 &FileSource::seek);
    if (io_ == nullptr) {
        av_free(buffer);
        close();
        return "out of memory";
    }
    return std::nullopt;
}

bool FileSource::attachTo(AVFormatContext& container) const {
    container.pb = io_;
    container.flags |= AVFMT_FLAG_CUSTOM_IO;
    container.io_open = refuseNestedOpen;
    // Demuxers that open their parts in contexts of their own (concatenation
    // scripts) do not inherit io_open but do inherit the protocol list; a list
    // naming no protocol refuses those opens too.
    av_freep(&container.protocol_whitelist);
    container.protocol_whitelist = av_strdup("none");
    return container.protocol_whitelist != nullptr;
}

long FileSource::readAt(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) const {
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

void FileSource::close() {
    if (io_ != nullptr) {
        av_freep(&io_->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

int FileSource::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    const auto* self = static_cast<const FileSource*>(opaque);
    for (;;) {
        const ssize_t got = ::read(self->fd_, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t FileSource::seek(void* opaque, std::int64_t offset, int whence) {
    const auto* self = static_cast<const FileSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return self->size_;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace kadrel
