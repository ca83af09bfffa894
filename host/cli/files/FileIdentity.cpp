/*
 * Copies the identifying fields of a stat result into fixed-width integers, so that two identities
 * compare field by field.
 */
#include "host/cli/files/FileIdentity.h"

namespace kadrel {

namespace {

// Joins seconds and nanoseconds in 64 bits: 2 s and 5 ns give 2000000005. Widening first keeps the
// product from overflowing a narrower time_t.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity identityFrom(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

}  // namespace kadrel
