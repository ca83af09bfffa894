// Path helpers in the shell's manner, for '/'-separated paths on this machine. Both work
// in place on a caller's buffer of MAX_PATH bytes. [any thread]
#pragma once

#include "platform/win/WinBool.h"
#include "platform/win/WinTypes.h"

// Appends `more` to `path` with exactly one '/' between the two parts: trailing
// separators of `path` and leading ones of `more` are dropped ("/music/lib/" +
// "QDAT_1.qdb" gives "/music/lib/QDAT_1.qdb"). An empty `path` takes `more` as it stands;
// an empty `more` leaves `path` as it is. Returns FALSE and leaves `path` unchanged when
// an argument is null, `path` is not terminated within MAX_PATH bytes, or the result
// would not fit in MAX_PATH bytes with its terminator.
BOOL PathAppendA(LPSTR path, LPCSTR more);

// Removes the last part of `path` and the separator before it ("/usr/lib/x.so" becomes
// "/usr/lib", "/x" becomes "/", "x" becomes ""). Returns TRUE when something was removed.
BOOL PathRemoveFileSpecA(LPSTR path);
