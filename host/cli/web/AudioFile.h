// A track's file as the server sends it to the page's player: opened once, by the key
// the library holds for the item (never by a name from the client), with the media
// type its kind of file has, read a piece at a time where the browser asks.
// [any thread; one AudioFile per answer]
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kadrel::web {

// "audio/flac" for "x.flac" and so on; "application/octet-stream" for a kind we do
// not know, which the browser then sniffs no more than nosniff lets it.
std::string audioMediaType(const std::string& path);

class AudioFile {
public:
    // The regular file at `path`; nullopt, with `why`, when it is gone, unreadable or
    // not a regular file.
    static std::optional<AudioFile> open(const std::string& path, std::string& why);
    ~AudioFile();
    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&&) = delete;
    AudioFile(const AudioFile&) = delete;

    std::uint64_t size() const { return size_; }
    // Up to `capacity` bytes from `offset` into `into`; the count read, 0 at the end,
    // -1 on a read error.
    long read(std::uint64_t offset, char* into, std::size_t capacity) const;

private:
    AudioFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace kadrel::web
