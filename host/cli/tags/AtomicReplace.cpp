#include "host/cli/tags/AtomicReplace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace kadrel {
namespace {

// Hidden, and plainly ours, should a crash ever leave one behind.
constexpr const char* kTemporaryPattern = "/.kadrel-tag-XXXXXX";

bool sameContentStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

FileStamp toStamp(const struct stat& st) {
    FileStamp stamp;
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return stamp;
}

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
// then restores. Owner or group we may not give are left as ours.
bool copyPermissions(int fd, const struct stat& from, int& error) {
    if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
        (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    }
    if (::fchmod(fd, from.st_mode & 07777) != 0) {
        error = errno;
        return false;
    }
    return true;
}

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

// The temporary file: created exclusively, removed again unless released.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& folder) : path_(folder + kTemporaryPattern) {
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        error_ = fd_ < 0 ? errno : 0;
        path_ = name.data();
    }
    ~TemporaryFile() {
        closeFile();
        if (!released_ && error_ == 0) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    int creationError() const { return error_; }
    const std::string& path() const { return path_; }
    bool closeFile() {
        if (fd_ < 0) {
            return true;
        }
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    void release() { released_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool released_ = false;
};

std::string failure(const std::string& what, int error) { return what + ": " + describeError(error); }

// Fills the temporary file and makes it durable, ready to be renamed.
bool prepareTemporary(TemporaryFile& temp, const struct stat& original, const char* data,
                      std::size_t size, std::string& reason) {
    int error = 0;
    if (!writeAll(temp.fd(), data, size, error)) {
        reason = failure("cannot write the tagged copy", error);
        return false;
    }
    if (!copyPermissions(temp.fd(), original, error)) {
        reason = failure("cannot give the tagged copy the file's permissions", error);
        return false;
    }
    if (::fsync(temp.fd()) != 0) {
        reason = failure("cannot flush the tagged copy to disk", errno);
        return false;
    }
    if (!temp.closeFile()) {
        reason = failure("cannot close the tagged copy", errno);
        return false;
    }
    return true;
}

}  // namespace

OriginalFile::~OriginalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool OriginalFile::open(const std::string& path, std::string& reason) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        reason = "cannot find " + path + ": " + describeError(ec.value());
        return false;
    }
    resolved_ = resolved.string();
    fd_ = ::open(resolved_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        reason = failure("cannot open " + resolved_, errno);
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

bool OriginalFile::readAll(char* dest, std::string& reason) const {
    std::size_t want = static_cast<std::size_t>(info_.st_size);
    off_t offset = 0;
    while (want > 0) {
        const ssize_t n = ::pread(fd_, dest, want, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = failure("cannot read " + resolved_, errno);
            return false;
        }
        if (n == 0) {
            reason = resolved_ + " became shorter while it was being read";
            return false;
        }
        dest += n;
        offset += n;
        want -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OriginalFile::isWritable() const {
    return (info_.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, resolved_.c_str(), W_OK, AT_EACCESS) == 0;
}

bool OriginalFile::unchangedOnDisk(std::string& reason) const {
    struct stat now {};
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
    return ext.empty() ? ext : ext.substr(1);
}

ReplaceResult replaceFileAtomically(const OriginalFile& original, const char* data, std::size_t size) {
    ReplaceResult result;
    const std::string folder = original.folder();
    TemporaryFile temp(folder);
    if (temp.fd() < 0) {
        result.reason = failure("cannot create a temporary file in " + folder, temp.creationError());
        return result;
    }
    if (!prepareTemporary(temp, original.info(), data, size, result.reason) ||
        !original.unchangedOnDisk(result.reason)) {
        return result;
    }
    if (::rename(temp.path().c_str(), original.resolvedPath().c_str()) != 0) {
        result.reason = failure("cannot put the tagged copy in place", errno);
        return result;
    }
    temp.release();
    result.replaced = true;
    int error = 0;
    if (!syncFolder(folder, error)) {
        result.reason = failure("tagged, but the folder " + folder + " could not be synced", error);
    }
    return result;
}

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return toStamp(st);
}

std::string describeError(int error) {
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
