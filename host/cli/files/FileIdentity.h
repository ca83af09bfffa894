// What makes a track file the same file: device, inode, size, and the
// modification and change times to the nanosecond. A track counts as already
// acquired only while its file still has the identity recorded when the stored
// tempo was measured; a file replaced (even by one with an older modification
// time, or rewritten within the same second) or edited in place has another.
// No local time enters the comparison.
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kadrel {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // st_mtim, nanoseconds since 1970-01-01 UTC
    std::int64_t changedNs = 0;   // st_ctim, likewise

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityFrom(const struct stat& st);
// The identity of the file at `path` (symbolic links followed); empty when it
// cannot be taken.
std::optional<FileIdentity> identityOf(const std::string& path);

}  // namespace kadrel
