// The process-wide server-lock count that IClassFactory::LockServer moves. A
// module may be unloaded only while this count and CBaseObject::ObjectsActive()
// are both 0. Thread-safe.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

// lock non-zero adds a lock, zero removes one; returns the count afterwards.
LONG ComLockServer(BOOL lock);
LONG ComServerLocks();
