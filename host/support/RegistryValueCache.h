// String values the support library has read, kept for as long as the registry file
// is provably unchanged, so that a module asking for the same setting on every commit
// does not open the registry database every time. Internal to the support library.
//
// Whether the file has changed is told the way SQLite tells its own connections: by
// the change counter in the database header, which every committed write transaction
// of any process increments, together with the file's identity (device, inode), size
// and modification time. A file that is not an SQLite database in rollback-journal
// mode (a write-ahead log leaves the counter alone), or that cannot be opened and read,
// is never answered from the cache: the call goes to the registry as before.
//
// [any thread] The cache has a lock of its own; a lookup holds it only to compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/WinTypes.h"

namespace support {

// What identifies one state of the registry file.
struct RegistryFileStamp {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint32_t changeCounter = 0;
    bool operator==(const RegistryFileStamp&) const = default;
};

// The registry file's stamp now; none when the file is missing, unreadable, not an
// SQLite database, or in write-ahead-log mode.
std::optional<RegistryFileStamp> StampRegistryFile(const std::string& path);

// Values are string values (REG_SZ or REG_EXPAND_SZ, read alike) as their bytes
// without the terminator.

// The value stored for (root, subkey, name) under exactly this stamp, if any.
std::optional<std::string> FindCachedString(HKEY root, const char* subkey, const char* name,
                                            const RegistryFileStamp& stamp);
// Keeps the value read under `stamp`, which must have been taken before the read:
// a write that lands between the two leaves the entry stale, so it is never used.
void KeepCachedString(HKEY root, const char* subkey, const char* name, const RegistryFileStamp& stamp,
                      std::string value);

}  // namespace support
