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
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kadrel {
namespace {

// Hidden, and plainly ours, should a crash ever leave one behind: the prefix and
// six random letters or digits.
constexpr std::string_view kTemporaryPrefix = ".kadrel-tag-";
constexpr std::size_t kTemporaryRandomChars = 6;
constexpr int kTemporaryAttempts = 100;

std::function<void(TagWriteStep)>& stepHook() {
    static std::function<void(TagWriteStep)> hook;
    return hook;
}

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

bool stopped(StopFlag stop) { return stop != nullptr && stop->load(std::memory_order_relaxed) != 0; }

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
    if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
        reason =
            "its owner and group cannot be kept (the file belongs to another user or group than the one "
            "running kadrel)";
        return false;
    }
    // A folder's default ACL is inherited by the new file; the copy must have the
    // original's ACL, if any, and no other (copyExtendedAttributes gives it that one).
    (void)::fremovexattr(fd, "system.posix_acl_access");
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

// Opens the absolute, resolved `folder` one name at a time, following no link: a
// name on the way that became a link since it was resolved fails (ELOOP, ENOTDIR)
// instead of leading elsewhere. The folders on the way are opened as O_PATH, so that
// one the user may pass through but not read is no obstacle; so is the folder itself
// when it cannot be read (its temporaries are then not looked for, nor is it synced).
int openFolderWithoutLinks(const std::string& folder) {
    if (folder == "/") return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 1;
    while (at >= 0 && from < folder.size()) {
        std::size_t end = folder.find('/', from);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(from, end - from);
        from = end + 1;
        if (part.empty()) continue;
        const int mode = from >= folder.size() ? O_RDONLY : O_PATH;
        int next = ::openat(at, part.c_str(), mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == EACCES && mode == O_RDONLY)
            next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(at);
        errno = error;
        at = next;
    }
    return at;
}

// A fresh name for a temporary: the prefix and random letters and digits.
std::string temporaryName() {
    constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kTemporaryRandomChars] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<unsigned long>(std::time(nullptr)) ^ static_cast<unsigned long>(::getpid());
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>((seed >> (i * 5)) + i * 31);
    }
    std::string name(kTemporaryPrefix);
    for (unsigned char r : random) name += kChars[r % kChars.size()];
    return name;
}

// Creates a temporary inside the folder open as `folderFd`, under a name nobody
// had: O_EXCL refuses a name that exists, even as a link.
int createTemporary(int folderFd, std::string& name) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        name = temporaryName();
        const int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// "user 1000 (alice)"; the number alone when the name cannot be had.
std::string userText(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    std::string text = "user " + std::to_string(uid);
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

std::string groupText(gid_t gid) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    std::string text = "group " + std::to_string(gid);
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        text += std::string(" (") + found->gr_name + ")";
    return text;
}

}  // namespace

void setTagWriteStepHook(std::function<void(TagWriteStep)> hook) { stepHook() = std::move(hook); }

void reachTagWriteStep(TagWriteStep step) {
    if (stepHook()) stepHook()(step);
}

std::string othersMayWrite(int folderFd, const struct stat& folder) {
    if (folder.st_uid != 0) return "it belongs to " + userText(folder.st_uid);
    if ((folder.st_mode & S_IWOTH) != 0) return "it is world-writable";
    if ((folder.st_mode & S_IWGRP) == 0) return {};
    if (folder.st_gid != 0) return "it is writable by " + groupText(folder.st_gid);
    // With an access ACL the group bits are the ACL's mask: named users may write.
    if (::fgetxattr(folderFd, "system.posix_acl_access", nullptr, 0) >= 0) return "its ACL lets other users write it";
    return {};
}

OriginalFile::~OriginalFile() {
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

bool OriginalFile::open(const std::string& path, std::string& reason) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        reason = "cannot find " + path + ": " + describeError(ec.value());
        return false;
    }
    resolved_ = resolved.string();
    folder_ = resolved.parent_path().string();
    name_ = resolved.filename().string();
    reachTagWriteStep(TagWriteStep::Resolved);
    folderFd_ = openFolderWithoutLinks(folder_);
    if (folderFd_ < 0 || ::fstat(folderFd_, &folderInfo_) != 0) {
        const bool link = errno == ELOOP || errno == ENOTDIR;
        reason = link ? "a folder on the way to " + resolved_ + " was replaced by a link; not tagged"
                      : failure("cannot open the folder " + folder_, errno);
        return false;
    }
    fd_ = ::openat(folderFd_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) {
        reason = errno == ELOOP ? resolved_ + " was replaced by a link; not tagged"
                                : failure("cannot open " + resolved_, errno);
        return false;
    }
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
    return (info_.st_mode & 0222) != 0 &&
           ::faccessat(folderFd_, name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

bool OriginalFile::unchangedOnDisk(std::string& reason) const {
    struct stat now {};
    if (::fstatat(folderFd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = failure(resolved_ + " vanished while it was being tagged", errno);
        return false;
    }
    if (!sameNode(info_, now)) {
        reason = resolved_ + " was replaced by someone else while it was being tagged";
        return false;
    }
    if (!sameContentStamp(info_, now)) {
        reason = resolved_ + " was changed by someone else while it was being tagged";
        return false;
    }
    return true;
}

std::string OriginalFile::extension() const {
    const std::string ext = std::filesystem::path(name_).extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

TemporaryCopy::~TemporaryCopy() { discard(); }

bool TemporaryCopy::stillNamed() const {
    struct stat held {
    }, named{};
    return ::fstat(fd_, &held) == 0 && ::fstatat(folderFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameNode(held, named);
}

void TemporaryCopy::discard() {
    if (fd_ >= 0) {
        // While still locked, so no one else takes it for stale; and only while the
        // name is still our copy's.
        if (stillNamed()) ::unlinkat(folderFd_, name_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
    }
}

bool TemporaryCopy::make(const OriginalFile& original, StopFlag stop, std::string& reason) {
    folderFd_ = original.folderFd();
    fd_ = createTemporary(folderFd_, name_);
    if (fd_ < 0) {
        reason = failure("cannot create a temporary file in " + original.folder(), errno);
        return false;
    }
    path_ = original.folder() + "/" + name_;
    if (::flock(fd_, LOCK_EX) != 0) {
        reason = failure("cannot lock the temporary file " + path_, errno);
    } else if (giveOwnerAndMode(fd_, original.info(), reason) && copyExtendedAttributes(original.fd(), fd_, reason) &&
               copyContents(original, fd_, stop, reason)) {
        return true;
    }
    discard();
    return false;
}

ReplaceResult TemporaryCopy::putInPlace(const OriginalFile& original) {
    ReplaceResult result;
    if (::fsync(fd_) != 0) {
        result.reason = failure("cannot flush the tagged copy to disk", errno);
    } else if (!original.unchangedOnDisk(result.reason)) {
    } else if (!stillNamed()) {
        result.reason = "the temporary copy " + path_ + " was replaced by someone else; the file was not changed";
    } else if (::renameat(folderFd_, name_.c_str(), folderFd_, original.name().c_str()) == 0) {
        result.stamp = stampOf(fd_);
        ::close(fd_);  // the lock goes with it; the name is the original's now
        fd_ = -1;
        result.replaced = true;
        if (::fsync(folderFd_) != 0)
            result.reason = failure("tagged, but the folder " + original.folder() + " could not be synced", errno);
        return result;
    } else {
        result.reason = failure("cannot put the tagged copy in place", errno);
    }
    discard();
    return result;
}

bool isTemporaryName(const std::string& name) {
    constexpr std::string_view kPrefix = kTemporaryPrefix;
    if (name.size() != kPrefix.size() + kTemporaryRandomChars || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

void removeStaleTemporaries(int folderFd) {
    constexpr std::time_t kQuietSeconds = 60;
    const int listed = ::dup(folderFd);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    ::rewinddir(dir);
    const int dirFd = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && now - held.st_mtim.tv_sec > kQuietSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameNode(named, held)) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

void removeStaleTemporaries(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    removeStaleTemporaries(fd);
    ::close(fd);
}

std::optional<FileStamp> stampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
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
