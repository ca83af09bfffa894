// Why a registry call failed, in words a host program can show its user.
#pragma once

#include <string>

// [any thread] The reason the last registry call of the calling thread failed: for a
// registry file that cannot be created, opened, read or written, or that is damaged, the
// file's path and what went wrong; for an ordinary result such as a missing key, a short
// description of the result. Empty after a call that succeeded; a successful RegCloseKey
// leaves it as it was, so it can be read after closing the key of a failed call. The
// text stays valid until the thread's next registry call.
const char* RegistryLastErrorMessage();

// [any thread] Full path of the registry file that calls made now would use; empty when
// there is no home folder to place it in.
std::string RegistryFilePath();
