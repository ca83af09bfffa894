/*
 * Stores a file identity as five 64-bit integers and reads it back. One key list fixes the order
 * for the writer and both readers, and std::bit_cast carries the unsigned fields through signed
 * values with their bits unchanged, so even an inode above the signed maximum compares equal
 * afterwards.
 */
#include "host/cli/library/IdentityRecords.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "host/cli/library/HostAttributes.h"

namespace kadrel {

namespace {

const std::vector<std::string>& attributeKeys() {
    // identityOfValues and recordIdentity address these keys by position: reordering them here
    // alone would, for example, read a size as an inode.
    static const std::vector<std::string> keys = {kFileDeviceKey, kFileInodeKey, kFileSizeKey, kFileModifiedNsKey,
                                                  kFileChangedNsKey};
    return keys;
}

FileIdentity identityOfValues(const std::vector<std::int64_t>& v) {
    FileIdentity id;
    id.device = std::bit_cast<std::uint64_t>(v[0]);
    id.inode = std::bit_cast<std::uint64_t>(v[1]);
    id.size = std::bit_cast<std::uint64_t>(v[2]);
    id.modifiedNs = v[3];
    id.changedNs = v[4];
    return id;
}

}  // namespace

std::optional<FileIdentity> recordedIdentity(Library& library, const std::string& key) {
    const std::optional<std::vector<std::int64_t>> v = library.integers(key, attributeKeys());
    if (!v) return std::nullopt;
    return identityOfValues(*v);
}

bool recordedWith(Library& library, const std::string& key, const FileIdentity& identity, const std::string& other) {
    std::vector<std::string> keys = attributeKeys();
    // The extra key goes last so that the first five values still line up with identityOfValues,
    // which ignores the sixth.
    keys.push_back(other);
    const std::optional<std::vector<std::int64_t>> v = library.integers(key, keys);
    return v && identityOfValues(*v) == identity;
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
