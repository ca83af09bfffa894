#include "host/cli/decode/FileSource.h"

#include <cerrno>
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
constexpr int kIoBufferSize = 64 * 1024;

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

FileSource::~FileSource() { close(); }

std::optional<std::string> FileSource::open(const std::string& path) {
    close();
    if (auto why = PlainFile::open(path)) return why;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer != nullptr)
        io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FileSource::readPacket, nullptr, &FileSource::seek);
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

void FileSource::close() {
    if (io_ != nullptr) {
        av_freep(&io_->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(&io_);
    }
    PlainFile::close();
}

int FileSource::readPacket(void* opaque, std::uint8_t* buffer, int size) {
    const auto* self = static_cast<const FileSource*>(opaque);
    for (;;) {
        const ssize_t got = ::read(self->descriptor(), buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t FileSource::seek(void* opaque, std::int64_t offset, int whence) {
    const auto* self = static_cast<const FileSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return self->size();
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t at = ::lseek(self->descriptor(), static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace kadrel
