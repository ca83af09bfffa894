// A regular file opened for FFmpeg through our own I/O callbacks.
//
// FFmpeg's own file opening treats a name as a URL ("pipe:", "http:", "concat:"
// …), so a track called "concat:a|b.mp3" would not be the file it names. This
// class opens the path itself with the operating system and hands FFmpeg an
// I/O context that reads only that descriptor; whatever bytes the name holds
// (spaces, quotes, non-UTF-8) it is only ever a path. Opening also sorts out
// the failures a user can cause before FFmpeg sees anything: no such file,
// permission, a directory, not a regular file, an empty file.
//
// One reader at a time. In the decoding library; reads run on the graph's [streaming thread] while a track plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/decode/PlainFile.h"

struct AVFormatContext;
struct AVIOContext;

namespace kadrel {

class FileSource : public PlainFile {
public:
    FileSource() = default;
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens the file and builds the I/O context. Empty on success, else a
    // short reason in plain words ("no such file", "is a directory" …).
    std::optional<std::string> open(const std::string& path);

    // The I/O context for AVFormatContext::pb; null until open succeeds.
    // Stays owned by this object and must outlive the format context using it.
    AVIOContext* io() const { return io_; }

    // Makes this file the input of `container` (before avformat_open_input);
    // false when out of memory. Nested opens, by which playlists,
    // concatenation scripts and reference movies pull in other files or URLs,
    // are refused: a track is the one file it names.
    bool attachTo(AVFormatContext& container) const;

    void close();

private:
    static int readPacket(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    AVIOContext* io_ = nullptr;
};

}  // namespace kadrel
