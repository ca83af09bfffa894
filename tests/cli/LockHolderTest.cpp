// Who holds the library's write lock, read from lines of /proc/locks: only a write lock
// on the very file (device and inode) that covers the lock byte names its holder.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include "host/cli/library/LockHolder.h"

namespace kadrel {
namespace {

TEST(LockHolder, OnlyAWriteLockOnTheFileOverTheByteNamesItsHolder) {
    const dev_t device = makedev(0xfe, 0x01);
    const ino_t inode = 10961150;
    struct Case {
        const char* line;
        pid_t holder;  // 0: none
    };
    const Case cases[] = {
        {"7: POSIX  ADVISORY  WRITE 31819 fe:01:10961150 120 120", 31819},
        {"7: POSIX  ADVISORY  WRITE 31819 fe:01:10961150 0 EOF", 31819},
        {"7: OFDLCK ADVISORY  WRITE -1 fe:01:10961150 120 120", 0},     // no process to name
        {"8: POSIX  ADVISORY  READ 31819 fe:01:10961150 120 120", 0},   // a reader
        {"9: POSIX  ADVISORY  WRITE 31819 fe:01:10961150 121 128", 0},  // other bytes
        {"9: POSIX  ADVISORY  WRITE 31819 fe:01:10961151 120 120", 0},  // another file
        {"9: POSIX  ADVISORY  WRITE 31819 fe:02:10961150 120 120", 0},  // another device
        {"9: POSIX  ADVISORY  WRITE 31819 fe:01", 0},                   // cut short
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lockLineHolder(c.line, device, inode, 120).value_or(0), c.holder);
    }
    EXPECT_EQ(describe({31819, "sqlite3"}), "sqlite3, process 31819");
    EXPECT_EQ(describe({31819, ""}), "process 31819");
}

}  // namespace
}  // namespace kadrel
