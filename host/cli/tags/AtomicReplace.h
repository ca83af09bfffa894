// Replacing a file's contents so that a crash at any moment leaves either the old
// file or the new one: the original is copied, by streaming, to a hidden temporary
// file in the same folder that has the original's owner, group, permissions and
// extended attributes (POSIX ACLs among them); the caller edits the copy in place;
// the copy is synced and renamed over the original, and the folder is synced so the
// rename itself is durable.
//
// Temporaries are named `.kadrel-tag-XXXXXX` and locked (flock) by the process that
// writes them for as long as they exist. One that nobody holds was left by a run
// that was killed; removeStaleTemporaries() clears those away.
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

    // True when the file may be written: the user has write access and at least one
    // write permission bit is set (so a file marked read-only stays so for root).
    bool isWritable() const;

    // True when the file at the resolved path is still the one opened, unchanged in
    // size, modification time and status-change time (an editor that restores the
    // modification time still moves the latter). `reason` says what changed.
    bool unchangedOnDisk(std::string& reason) const;

    const std::string& resolvedPath() const { return resolved_; }
    std::string folder() const;
    std::string extension() const;
    std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
    const struct stat& info() const { return info_; }
    int fd() const { return fd_; }

private:
    std::string resolved_;
    int fd_ = -1;
    struct stat info_ {};
};

struct ReplaceResult {
    bool replaced = false;
    std::string reason;      // why not replaced; or, when replaced, a durability warning
};

// The temporary copy of one original. Removed again on destruction unless it was
// put in place.
class TemporaryCopy {
public:
    TemporaryCopy() = default;
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    // Creates and locks the temporary, gives it what it must keep of the original
    // (owner and group first: a copy whose owner or group cannot be kept is refused),
    // and copies the original's bytes into it, a piece at a time. False with `reason`
    // set, and nothing left behind, on any failure or when `stop` is raised.
    bool make(const OriginalFile& original, StopFlag stop, std::string& reason);
    const std::string& path() const { return path_; }

    // Syncs the copy and renames it over `original`, provided the original is
    // unchanged since it was opened; then syncs the folder. When not replaced the
    // temporary is removed and the original is as it was.
    ReplaceResult putInPlace(const OriginalFile& original);

private:
    void discard();
    std::string path_;
    int fd_ = -1;
};

// Removes the temporaries in `folder` that no process holds and that have not
// changed for a while (a copy is locked the moment it is made, so the pause only
// guards that moment). Removes nothing else; failures are ignored.
void removeStaleTemporaries(const std::string& folder);

// True when `name` (a file name without folder) is one of our temporaries.
bool isTemporaryName(const std::string& name);

// The stamp of the file at `path` now, if it can be taken.
std::optional<FileStamp> stampOf(const std::string& path);

// A short phrase for a failed system call's errno ("the disk is full").
std::string describeError(int error);

}  // namespace kadrel
