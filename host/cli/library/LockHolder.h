// Who holds the library database's write lock, for telling the user whom acquire waits
// for. Read from /proc/locks, the kernel's list of file locks, so the lock is only
// looked at, never taken or touched (opening and closing the database's files here
// would drop the locks SQLite holds in this process). [any thread] of the [main process].
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace kadrel {

struct LockHolder {
    pid_t pid = 0;
    std::string program;  // the process's name (/proc/PID/comm); empty when unknown
};

// The process other than this one that holds the write lock of the WAL database at
// `databasePath` (SQLite's write-lock byte of its "-shm" file); nullopt when none is
// seen or it cannot be told.
std::optional<LockHolder> writeLockHolder(const std::string& databasePath);

// One line of /proc/locks as the holder of byte `offset` of the file (device, inode),
// write lock only; nullopt for a line that is not. Split out for tests.
std::optional<pid_t> lockLineHolder(const std::string& line, dev_t device, ino_t inode, long long offset);

// "sqlite3, process 1234", or "process 1234" when the name is unknown.
std::string describe(const LockHolder& holder);

}  // namespace kadrel
