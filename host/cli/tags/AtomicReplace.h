// Replacing a file's contents so that a crash at any moment leaves either the old
// file or the new one: the new bytes go to a hidden temporary file in the same
// folder, which is synced, given the original's permissions and owner, and renamed
// over the original; then the folder is synced so the rename itself is durable.
#pragma once

#include "host/cli/tags/BpmTags.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kadrel {

// A regular file opened for reading, found through any symbolic links, with what
// the replacement needs to know about it. Not copyable; closes on destruction.
class OriginalFile {
public:
    OriginalFile() = default;
    ~OriginalFile();
    OriginalFile(const OriginalFile&) = delete;
    OriginalFile& operator=(const OriginalFile&) = delete;

    // Resolves `path` and opens the file it names. False with `reason` set when it
    // is missing, not a regular file or cannot be opened.
    bool open(const std::string& path, std::string& reason);

    // Reads the whole file (size() bytes) into `dest`. False with `reason` set on a
    // read error or when the file is shorter than it was when opened.
    bool readAll(char* dest, std::string& reason) const;

    // True when the file may be written: the user has write access and at least one
    // write permission bit is set (so a file marked read-only stays so for root).
    bool isWritable() const;

    // True when the file at the resolved path is still the one opened, unchanged in
    // size and modification time. `reason` says what changed.
    bool unchangedOnDisk(std::string& reason) const;

    const std::string& resolvedPath() const { return resolved_; }
    std::string folder() const;
    std::string extension() const;
    std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
    const struct stat& info() const { return info_; }

private:
    std::string resolved_;
    int fd_ = -1;
    struct stat info_ {};
};

struct ReplaceResult {
    bool replaced = false;
    std::string reason;      // why not replaced; or, when replaced, a durability warning
};

// Puts `size` bytes at `data` in place of `original`, as described above. When not
// replaced, no temporary file is left behind and the original is as it was.
ReplaceResult replaceFileAtomically(const OriginalFile& original, const char* data, std::size_t size);

// The stamp of the file at `path` now, if it can be taken.
std::optional<FileStamp> stampOf(const std::string& path);

// A short phrase for a failed system call's errno ("the disk is full").
std::string describeError(int error);

}  // namespace kadrel
