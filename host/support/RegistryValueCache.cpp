/*
 * Remembers registry strings in a process-wide map, each with a stamp of the registry's database
 * file, so that a value is served only while the file still has the same stamp. The stamp combines
 * the file's identity, size and modification time with SQLite's own change counter. A caller must
 * take the stamp before it reads the value it stores: taken afterwards, it could mark an old value
 * as current. One mutex guards the map, and values are returned as copies.
 */
#include "host/support/RegistryValueCache.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace support {

namespace {

// The database header: the magic string, the file format versions (2 = write-ahead log)
// and the big-endian change counter.
constexpr std::size_t kHeaderBytes = 28;
constexpr char kMagic[] = "SQLite format 3";  // and its terminator: 16 bytes
constexpr std::size_t kWriteVersion = 18;
constexpr std::size_t kReadVersion = 19;
constexpr std::size_t kChangeCounter = 24;

// A handful of settings at most; an entry that no longer matches is replaced.
constexpr std::size_t kMostEntries = 64;

// The root is compared by its handle value, so two handles opened on the same key have separate
// entries.
struct Key {
    std::uintptr_t root;
    std::string subkey;
    std::string name;
    bool operator<(const Key& o) const { return std::tie(root, subkey, name) < std::tie(o.root, o.subkey, o.name); }
};

struct Entry {
    RegistryFileStamp stamp;
    std::string value;
};

// Never destroyed: a module may read a setting from another static object's destructor.
std::mutex& cacheMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::map<Key, Entry>& entries() {
    static auto* kept = new std::map<Key, Entry>;
    return *kept;
}

// A null name and an empty one give the same entry. The subkey must not be null, as a std::string
// is built from it.
Key keyOf(HKEY root, const char* subkey, const char* name) {
    return Key{reinterpret_cast<std::uintptr_t>(root), subkey, name == nullptr ? std::string() : name};
}

}  // namespace

std::optional<RegistryFileStamp> StampRegistryFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    unsigned char header[kHeaderBytes];
    // A file shorter than the 28 header bytes, such as a new empty database, gets no stamp and so
    // cannot be cached.
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
    // In write-ahead mode a commit can go to the separate log and leave this file and its counter
    // as they were, so only version 1 in both bytes gets a stamp.
    if (header[kWriteVersion] != 1 || header[kReadVersion] != 1) return std::nullopt;
    RegistryFileStamp stamp;
    stamp.path = path;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The most significant byte comes first: 00 00 01 02 gives 258.
    stamp.changeCounter = (std::uint32_t{header[kChangeCounter]} << 24) |
                          (std::uint32_t{header[kChangeCounter + 1]} << 16) |
                          (std::uint32_t{header[kChangeCounter + 2]} << 8) | std::uint32_t{header[kChangeCounter + 3]};
    return stamp;
}

std::optional<std::string> FindCachedString(HKEY root, const char* subkey, const char* name,
                                            const RegistryFileStamp& stamp) {
    std::lock_guard<std::mutex> lock(cacheMutex());
    const auto found = entries().find(keyOf(root, subkey, name));
    // An entry with an outdated stamp stays in the map until KeepCachedString overwrites it or
    // clears the map.
    if (found == entries().end() || !(found->second.stamp == stamp)) return std::nullopt;
    return found->second.value;
}

void KeepCachedString(HKEY root, const char* subkey, const char* name, const RegistryFileStamp& stamp,
                      std::string value) {
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto& kept = entries();
    Key key = keyOf(root, subkey, name);
    // With 64 entries held, a new key empties the whole map before it is added, while replacing an
    // existing key keeps the rest.
    if (kept.size() >= kMostEntries && kept.find(key) == kept.end()) kept.clear();
    kept[std::move(key)] = Entry{stamp, std::move(value)};
}

}  // namespace support
