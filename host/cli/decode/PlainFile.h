// A regular file opened for reading, with the checks every decoder makes
// before it reads a byte: no such file, permission, a directory, not a regular
// file, an empty file. The path is only ever a path.
//
// [any thread]; one reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kadrel {

class PlainFile {
public:
    PlainFile() = default;
    ~PlainFile();
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    // Opens the file. Empty on success, else a short reason in plain words
    // ("no such file", "is a directory" …).
    std::optional<std::string> open(const std::string& path);

    // Size in bytes as found when the file was opened.
    std::int64_t size() const { return size_; }

    // Reads up to `capacity` bytes at `offset` without moving the file
    // position; returns the count read (short only at the end of the file), or
    // -1 on a read error (errno tells which).
    long readAt(std::int64_t offset, std::uint8_t* buffer, std::size_t capacity) const;

    void close();

protected:
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace kadrel
