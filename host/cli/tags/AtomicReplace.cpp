/*
 * Replaces a file by a changed copy so that its name leads to either the old content or the
 * complete new one. OriginalFile opens the file and records its state; TemporaryCopy::make then
 * builds a locked copy beside it with the same owner, permissions, attributes and content. The
 * caller edits that copy, and putInPlace flushes it, compares the original with the recorded state
 * and renames the copy over it. A copy not put in place is deleted by discard, and
 * removeStaleTemporaries clears those a crash left, using the lock to tell them from copies in
 * use.
 */
#include "host/cli/tags/AtomicReplace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kadrel {
namespace {

// Hidden, and plainly ours, should a crash ever leave one behind.
constexpr const char* kTemporaryPattern = "/.kadrel-tag-XXXXXX";

// Unchanged content and metadata: an edit that puts the old modification time
// back still moves the status-change time, which no one can set.
bool sameContentStamp(const struct stat& a, const struct stat& b) {
    // Device and inode are compared too, so a different file moved to the same name is noticed
    // even when its size and modification time match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

FileStamp toStamp(const struct stat& st) {
    FileStamp stamp;
    // The seconds are widened to 64 bits before the multiplication; 5 s and 7 ns give
    // 5'000'000'007.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return stamp;
}

std::string failure(const std::string& what, int error) { return what + ": " + describeError(error); }

// A null flag means that the work cannot be stopped this way.
bool stopped(StopFlag stop) { return stop != nullptr && *stop != 0; }

// write may take only part of the data, so the loop moves on by what was taken. `error` is set
// only when the result is false.
bool writeAll(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Owner and group go first: changing them may clear set-id bits, which the mode
// then restores; the extended attributes come last, as a POSIX ACL (kept in one)
// carries the group permission bits of its own.
bool giveOwnerAndMode(int fd, const struct stat& from, std::string& reason) {
    // When this is refused the whole edit fails, since the renamed copy would otherwise pass the
    // file to another owner.
    if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
        reason = "its owner and group cannot be kept (the file belongs to another user or group than the one "
                 "running kadrel)";
        return false;
    }
    // A folder's default ACL is inherited by the new file; the copy must have the
    // original's ACL, if any, and no other (copyExtendedAttributes gives it that one).
    (void)::fremovexattr(fd, "system.posix_acl_access");
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    if (::fchmod(fd, from.st_mode & 07777) != 0) {
        reason = failure("cannot give the tagged copy the file's permissions", errno);
        return false;
    }
    return true;
}

// Every extended attribute we can read, POSIX ACLs (system.posix_acl_access) among
// them. One we can read but not set on the copy is a failure: the file would lose it.
bool copyExtendedAttributes(int from, int to, std::string& reason) {
    // A call with size 0 only asks how long the list is. ENOTSUP means the file system keeps no
    // extended attributes, so there is nothing to lose.
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) {
        if (errno == ENOTSUP) return true;
        reason = failure("cannot list the file's extended attributes", errno);
        return false;
    }
    // The extra byte keeps the buffer size above 0 when the list is empty; a size of 0 would
    // merely ask for the length again.
    std::vector<char> names(static_cast<std::size_t>(size) + 1);
    size = ::flistxattr(from, names.data(), names.size());
    if (size < 0) {
        reason = failure("cannot list the file's extended attributes", errno);
        return false;
    }
    // The list is a run of names, each ended by a NUL. For "user.a" and "user.bc" the size is 15,
    // and `at` goes from 0 to 7 to 15.
    for (ssize_t at = 0; at < size;) {
        const std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        std::vector<char> value;
        ssize_t n = 0;
        // The value can grow between the call that asks its size and the one that reads it. That
        // gives ERANGE, and both calls are made again.
        do {
            n = ::fgetxattr(from, name.c_str(), nullptr, 0);
            if (n < 0) break;
            value.resize(static_cast<std::size_t>(n));
            n = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        } while (n < 0 && errno == ERANGE);
        if (n < 0) continue;  // not readable by us: nothing we could copy
        if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) {
            reason = failure("cannot keep its extended attribute " + name, errno);
            return false;
        }
    }
    return true;
}

// Copies the whole original into `to` a piece at a time, so that no more than a
// piece is ever in memory (copy_file_range moves no bytes through ours at all).
bool copyContents(const OriginalFile& original, int to, StopFlag stop, std::string& reason) {
    // 8 MiB a piece, so a file of 20 MiB takes pieces of 8, 8 and 4 MiB when each is copied in
    // full. The stop flag is looked at before each piece, which bounds the wait after an
    // interruption.
    constexpr std::size_t kPiece = 8u << 20;
    const std::uint64_t total = original.size();
    std::uint64_t done = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (done < total) {
        if (stopped(stop)) {
            reason = "interrupted; the file was not changed";
            return false;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - done));
        ssize_t n = -1;
        if (kernelCopy) {
            loff_t in = static_cast<loff_t>(done), out = static_cast<loff_t>(done);
            n = ::copy_file_range(original.fd(), &in, to, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(want);
            n = ::pread(original.fd(), buffer.data(), want, static_cast<off_t>(done));
            int error = 0;
            if (n > 0 && !writeAll(to, buffer.data(), static_cast<std::size_t>(n), error)) {
                reason = failure("cannot write the tagged copy", error);
                return false;
            }
        }
        // `done` has not moved, so the same piece is asked for again, after another look at the
        // stop flag that the signal may have set.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = failure("cannot copy " + original.resolvedPath(), errno);
            return false;
        }
        // Zero bytes before `total` is reached means the end of the file has moved forward;
        // without this test the loop would not end.
        if (n == 0) {
            reason = original.resolvedPath() + " became shorter while it was being read";
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A rename is a change to the folder, so the folder itself must be synced for the new entry to
// survive a power failure.
bool syncFolder(const std::string& folder, int& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    error = ok ? 0 : errno;
    ::close(fd);
    return ok;
}

}  // namespace

OriginalFile::~OriginalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool OriginalFile::open(const std::string& path, std::string& reason) {
    std::error_code ec;
    // Symbolic links are resolved first, so the later rename replaces the real file and leaves a
    // link to it in place. It also makes the path absolute.
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        reason = "cannot find " + path + ": " + describeError(ec.value());
        return false;
    }
    resolved_ = resolved.string();
    // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one; the regular-file test below then turns both away.
    fd_ = ::open(resolved_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        reason = failure("cannot open " + resolved_, errno);
        return false;
    }
    // Taken from the descriptor, so it describes the file actually opened. unchangedOnDisk later
    // compares against this record.
    if (::fstat(fd_, &info_) != 0) {
        reason = failure("cannot examine " + resolved_, errno);
        return false;
    }
    if (!S_ISREG(info_.st_mode)) {
        reason = resolved_ + " is not a regular file";
        return false;
    }
    return true;
}

bool OriginalFile::isWritable() const {
    // Renaming over a file needs write permission on its folder, not on the file, so a read-only
    // file has to be detected here. The mode is tested separately because root passes the access
    // check: 0444 & 0222 is 0, which is not writable even for root.
    return (info_.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) == 0;
}

bool OriginalFile::unchangedOnDisk(std::string& reason) const {
    struct stat now {};
    // Looks up the path and not the open descriptor, which would go on showing the old file after
    // someone replaced it.
    if (::stat(resolved_.c_str(), &now) != 0) {
        reason = failure(resolved_ + " vanished while it was being tagged", errno);
        return false;
    }
    if (!sameContentStamp(info_, now)) {
        reason = resolved_ + " was changed by someone else while it was being tagged";
        return false;
    }
    return true;
}

std::string OriginalFile::folder() const {
    return std::filesystem::path(resolved_).parent_path().string();
}

std::string OriginalFile::extension() const {
    const std::string ext = std::filesystem::path(resolved_).extension().string();
    // Without the dot and in its own case: "song.FLAC" gives "FLAC", and a name without an
    // extension gives an empty string.
    return ext.empty() ? ext : ext.substr(1);
}

TemporaryCopy::~TemporaryCopy() { discard(); }

void TemporaryCopy::discard() {
    // An open descriptor marks a temporary file that is still ours to delete. Setting it to -1
    // makes a second call harmless, as when the destructor follows a failed make.
    if (fd_ >= 0) {
        ::unlink(path_.c_str());  // while still locked, so no one else takes it for stale
        ::close(fd_);
        fd_ = -1;
    }
}

bool TemporaryCopy::make(const OriginalFile& original, StopFlag stop, std::string& reason) {
    const std::string folder = original.folder();
    std::vector<char> name(folder.begin(), folder.end());
    // mkostemp writes the final name into this buffer, so it must be modifiable and include the
    // ending NUL, hence the + 1. Using the original's folder keeps the later rename within one
    // file system.
    name.insert(name.end(), kTemporaryPattern, kTemporaryPattern + std::strlen(kTemporaryPattern) + 1);
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        reason = failure("cannot create a temporary file in " + folder, errno);
        return false;
    }
    path_ = name.data();
    // The lock is held for as long as the copy is open and tells removeStaleTemporaries that it is
    // in use.
    if (::flock(fd_, LOCK_EX) != 0) {
        reason = failure("cannot lock the temporary file " + path_, errno);
    } else if (giveOwnerAndMode(fd_, original.info(), reason) &&
               copyExtendedAttributes(original.fd(), fd_, reason) && copyContents(original, fd_, stop, reason)) {
        return true;
    }
    discard();
    return false;
}

ReplaceResult TemporaryCopy::putInPlace(const OriginalFile& original) {
    ReplaceResult result;
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // pointing to incomplete content.
    if (::fsync(fd_) != 0) {
        result.reason = failure("cannot flush the tagged copy to disk", errno);
    } else if (original.unchangedOnDisk(result.reason)) {
        if (::rename(path_.c_str(), original.resolvedPath().c_str()) == 0) {
            ::close(fd_);  // the lock goes with it; the name is the original's now
            // From here on the destructor must not unlink path_, since this object no longer owns
            // a temporary file.
            fd_ = -1;
            result.replaced = true;
            int error = 0;
            const std::string folder = original.folder();
            // The file is already replaced at this point, so a failed sync leaves `replaced` true
            // and fills in only the reason. Callers must therefore judge success by `replaced`,
            // not by an empty reason.
            if (!syncFolder(folder, error))
                result.reason = failure("tagged, but the folder " + folder + " could not be synced", error);
            return result;
        }
        result.reason = failure("cannot put the tagged copy in place", errno);
    }
    discard();
    return result;
}

bool isTemporaryName(const std::string& name) {
    // Must match kTemporaryPattern without its slash and its six X's: 12 characters of prefix and
    // 6 letters or digits, 18 in all.
    constexpr std::string_view prefix = ".kadrel-tag-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

void removeStaleTemporaries(const std::string& folder) {
    // Covers the moment between creating a temporary file and locking it, when the lock alone
    // would not protect it. At an age of 60 seconds a file is kept, at 61 it may go.
    constexpr std::time_t kQuietSeconds = 60;
    DIR* dir = ::opendir(folder.c_str());
    // Clearing up is optional work: a folder or file that cannot be opened is passed over without
    // a report.
    if (dir == nullptr) return;
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // Only an old, regular file that no one has locked is removed. The name is looked up again
        // once the lock is held, because its owner may have renamed or deleted the file since the
        // open; the name must still lead to the very file that was locked.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && now - held.st_mtim.tv_sec > kQuietSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    // Any failure of stat gives an empty result, not only a file that does not exist.
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return toStamp(st);
}

std::string describeError(int error) {
    // Expects an errno value; codes without a text of their own get the system's wording.
    switch (error) {
        case ENOSPC: return "the disk is full";
        case EDQUOT: return "the disk quota is exhausted";
        case EFBIG: return "the file would be larger than allowed";
        case EROFS: return "the file system is read-only";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOENT: return "no such file or folder";
        case EIO: return "input/output error";
        default: return std::strerror(error);
    }
}

}  // namespace kadrel
