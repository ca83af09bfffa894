// Why a module call failed, in words a host program can show its user.
#pragma once

// [any thread] The reason the last module call (LoadLibraryA, GetModuleHandleA,
// GetModuleFileNameA, GetProcAddress, FreeLibrary, LoadStringA) of the calling thread
// failed, with the dynamic loader's own message where it gave one. Empty after a call
// that succeeded. Valid until the thread's next module call.
const char* ModuleLastErrorMessage();
