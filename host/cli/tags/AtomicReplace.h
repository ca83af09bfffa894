// Replacing a file's contents so that a crash at any moment leaves either the old
// file or the new one: the original is copied, by streaming, to a hidden temporary
// file in the same folder that has the original's owner, group, permissions and
// extended attributes (POSIX ACLs among them); the caller edits the copy in place;
// the copy is synced and renamed over the original, and the folder is synced so the
// rename itself is durable.
//
// Every step works relative to the one folder descriptor opened when the original
// was, never by the path again: a user who may write the folder (or one above it)
// and swaps a name for a link between the steps gets nothing but a refused write.
// The original is the file opened (checked by device and inode before the rename),
// the temporary is created with O_EXCL under a fresh random name, and only names
// that still hold the files we opened are renamed or removed.
//
// Temporaries are named `.kadrel-tag-XXXXXX` and locked (flock) by the process that
// writes them for as long as they exist. One that nobody holds was left by a run
// that was killed; removeStaleTemporaries() clears those away.
// In the [worker process] (acquire) or [main process] (set) that writes the tag.
#pragma once

#include "host/cli/tags/BpmTags.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kadrel {

// The steps of a tag write between which someone else could act on the folder.
enum class TagWriteStep {
    Resolved,  // the path was resolved; its folder and the file are opened next
    Opened,    // the folder and the file are open and checked; the copy is made next
    Copied,    // the copy holds the original's bytes; it is tagged next
    Tagged,    // the copy is tagged and checked; it is renamed over the file next
};

// For tests: called at each step of every tag write in this process, so that a test
// can change the folder at a point it chooses. Set it only while no tag write runs;
// an empty function turns it off.
void setTagWriteStepHook(std::function<void(TagWriteStep)> hook);
// [host thread] Calls the hook, when one is set.
void reachTagWriteStep(TagWriteStep step);

// Whether the folder open as `folderFd` (described by `folder`) may be written by a
// user other than root: owned by another user, writable by everyone, or by a group
// other than root's (or by root's group with an access ACL, which can name other
// users). Sticky or not: a sticky folder still lets others add names. Empty when only
// root may write it; else what lets others in ("it is world-writable").
std::string othersMayWrite(int folderFd, const struct stat& folder);

// A regular file opened for reading, found through any symbolic links, with its
// folder. The path is resolved once; from then on every step works on the folder's
// descriptor and the file's, never on the path: the folder is opened along the
// resolved path without following a link, and the file inside it with O_NOFOLLOW.
// Not copyable; closes both on destruction.
class OriginalFile {
public:
    OriginalFile() = default;
    ~OriginalFile();
    OriginalFile(const OriginalFile&) = delete;
    OriginalFile& operator=(const OriginalFile&) = delete;

    // Resolves `path` and opens the file it names. False with `reason` set when it
    // is missing, not a regular file, cannot be opened, or a folder on the way was
    // swapped for a link meanwhile.
    bool open(const std::string& path, std::string& reason);

    // True when the file may be written: the user has write access and at least one
    // write permission bit is set (so a file marked read-only stays so for root).
    bool isWritable() const;

    // True when the folder still holds, under the file's name, the very file opened,
    // unchanged in size, modification time and status-change time (an editor that
    // restores the modification time still moves the latter). `reason` says what changed.
    bool unchangedOnDisk(std::string& reason) const;

    const std::string& resolvedPath() const { return resolved_; }
    const std::string& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    std::string extension() const;
    std::uint64_t size() const { return static_cast<std::uint64_t>(info_.st_size); }
    const struct stat& info() const { return info_; }
    const struct stat& folderInfo() const { return folderInfo_; }
    int fd() const { return fd_; }
    int folderFd() const { return folderFd_; }

private:
    std::string resolved_, folder_, name_;
    int fd_ = -1;
    int folderFd_ = -1;
    struct stat info_ {};
    struct stat folderInfo_ {};
};

struct ReplaceResult {
    bool replaced = false;
    std::string reason;              // why not replaced; or, when replaced, a durability warning
    std::optional<FileStamp> stamp;  // when replaced: the new file's
};

// The temporary copy of one original. Removed again on destruction unless it was
// put in place.
class TemporaryCopy {
public:
    TemporaryCopy() = default;
    ~TemporaryCopy();
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    // Creates (O_EXCL, in the original's folder descriptor) and locks the temporary,
    // gives it what it must keep of the original
    // (owner and group first: a copy whose owner or group cannot be kept is refused),
    // and copies the original's bytes into it, a piece at a time. False with `reason`
    // set, and nothing left behind, on any failure or when `stop` is raised.
    bool make(const OriginalFile& original, StopFlag stop, std::string& reason);
    // The copy's path, for messages only.
    const std::string& path() const { return path_; }
    // The copy's descriptor: what the tag library edits and reads back.
    int fd() const { return fd_; }

    // Syncs the copy and renames it over `original` inside the folder, provided the
    // original is unchanged since it was opened and the copy's name still holds the
    // copy; then syncs the folder. When not replaced the temporary is removed and the
    // original is as it was.
    ReplaceResult putInPlace(const OriginalFile& original);

private:
    void discard();
    bool stillNamed() const;
    std::string path_;
    std::string name_;
    int folderFd_ = -1;  // the original's, borrowed
    int fd_ = -1;
};

// Removes the temporaries in the folder open as `folderFd` that no process holds and
// that have not changed for a while (a copy is locked the moment it is made, so the
// pause only guards that moment). Removes nothing else; failures are ignored.
void removeStaleTemporaries(int folderFd);
// The same for the folder at `folder`, opened once without following a link.
void removeStaleTemporaries(const std::string& folder);

// True when `name` (a file name without folder) is one of our temporaries.
bool isTemporaryName(const std::string& name);

// The stamp of the file open as `fd` now, if it can be taken.
std::optional<FileStamp> stampOf(int fd);

// A short phrase for a failed system call's errno ("the disk is full").
std::string describeError(int error);

}  // namespace kadrel
