/*
 * Finds the process that holds the write lock by matching the kernel's lock list against the
 * device and inode of the "-shm" file. The answer is a snapshot: the lock may change hands, or its
 * holder exit, before the caller uses it.
 */
#include "host/cli/library/LockHolder.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kadrel {

namespace {

// SQLite's unix VFS keeps the WAL locks as bytes of the "-shm" file from offset 120
// ((22 + 8) * 4); the write lock is the first of them.
constexpr long long kWalWriteLockByte = 120;

std::string programOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::optional<pid_t> lockLineHolder(const std::string& line, dev_t device, ino_t inode, long long offset) {
    // "3: POSIX  ADVISORY  WRITE 29498 fe:00:10954961 120 120" (the end may be "EOF").
    std::istringstream in(line);
    std::string id, kind, mode, access, file, start, end;
    long long pid = 0;
    // A process still waiting for a lock has "->" after the line's number, which shifts the fields
    // so that the pid fails to parse: only held locks get through.
    if (!(in >> id >> kind >> mode >> access >> pid >> file >> start >> end)) return std::nullopt;
    if (access != "WRITE" || pid <= 0) return std::nullopt;
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
    // The device numbers are hexadecimal and the inode is decimal: "fe:00:10954961" is major 254,
    // minor 0, inode 10954961.
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &node) != 3) return std::nullopt;
    if (makedev(major, minor) != device || node != inode) return std::nullopt;
    try {
        // Both ends are inclusive: 120 to 120 covers byte 120, while a range starting at 121 does
        // not.
        if (std::stoll(start) > offset) return std::nullopt;
        if (end != "EOF" && std::stoll(end) < offset) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

std::optional<LockHolder> writeLockHolder(const std::string& databasePath) {
    struct stat shm {};
    if (::stat((databasePath + "-shm").c_str(), &shm) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        const std::optional<pid_t> pid = lockLineHolder(line, shm.st_dev, shm.st_ino, kWalWriteLockByte);
        if (pid && *pid != ::getpid()) return LockHolder{*pid, programOf(*pid)};
    }
    return std::nullopt;
}

std::string describe(const LockHolder& holder) {
    const std::string process = "process " + std::to_string(holder.pid);
    return holder.program.empty() ? process : holder.program + ", " + process;
}

}  // namespace kadrel
