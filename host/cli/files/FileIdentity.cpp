#include "host/cli/files/FileIdentity.h"

#include <bit>
#include <utility>
#include <vector>

#include "host/cli/library/Library.h"

namespace kadrel {

namespace {

const std::vector<std::string>& attributeKeys() {
    static const std::vector<std::string> keys = {"Kadrel_File_Device", "Kadrel_File_Inode", "Kadrel_File_Size",
                                                  "Kadrel_File_Modified_Ns", "Kadrel_File_Changed_Ns"};
    return keys;
}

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
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

std::optional<FileIdentity> recordedIdentity(Library& library, const std::string& key) {
    const std::optional<std::vector<std::int64_t>> v = library.integers(key, attributeKeys());
    if (!v) return std::nullopt;
    FileIdentity id;
    id.device = std::bit_cast<std::uint64_t>((*v)[0]);
    id.inode = std::bit_cast<std::uint64_t>((*v)[1]);
    id.size = std::bit_cast<std::uint64_t>((*v)[2]);
    id.modifiedNs = (*v)[3];
    id.changedNs = (*v)[4];
    return id;
}

void recordIdentity(Library& library, const std::string& key, const FileIdentity& id) {
    const std::vector<std::string>& k = attributeKeys();
    library.setIntegers(key, {{k[0], std::bit_cast<std::int64_t>(id.device)},
                              {k[1], std::bit_cast<std::int64_t>(id.inode)},
                              {k[2], std::bit_cast<std::int64_t>(id.size)},
                              {k[3], id.modifiedNs},
                              {k[4], id.changedNs}});
}

}  // namespace kadrel
