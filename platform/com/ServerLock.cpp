/*
 * Keeps the lock count in one atomic that LockServer calls move.
 */
#include "platform/com/ServerLock.h"

#include <atomic>

namespace {
std::atomic<LONG> g_serverLocks{0};
}

LONG ComLockServer(BOOL lock) { return lock ? ++g_serverLocks : --g_serverLocks; }

LONG ComServerLocks() { return g_serverLocks.load(); }
