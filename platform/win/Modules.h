// Module loading, module paths, exported procedures and string resources, over the
// dynamic loader (dlopen, dlsym, dladdr, dlinfo).
//
// An HMODULE is a dynamic-loader handle, valid in every shared object of the process, or
// the handle of a built-in system module. The built-in system modules stand in for
// platform libraries this machine does not have ("SHFolder.dll" with its export
// "SHGetFolderPathA"); they have no file, are always loaded, and need no freeing.
//
// Failures set the thread's last-error value (GetLastError) and a reason for
// ModuleLastErrorMessage() (platform/win/ModuleDiagnostics.h). All calls: [any thread].
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/win/WinBool.h"
#include "platform/win/WinError.h"
#include "platform/win/WinTypes.h"

using UINT = unsigned int;
// An exported procedure; callers convert it to the procedure's real type.
using FARPROC = void (*)();

// Flags of GetModuleHandleExA.
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// Loads a module and adds a reference to it. A name with a '/' is a path, loaded as it
// stands. A bare name is, in this order: a module already loaded whose file name or
// soname it is (ASCII case ignored), a built-in system module, a file of that name in
// the host program's folder, or a library the dynamic loader finds by that name. Null
// on failure (ERROR_MOD_NOT_FOUND).
HMODULE LoadLibraryA(LPCSTR name);

// A module that is already loaded, found by name as LoadLibraryA does, without adding a
// reference; null names the host program. Null when no such module is loaded.
HMODULE GetModuleHandleA(LPCSTR name);

// Like GetModuleHandleA, but with FROM_ADDRESS `name` is an address inside the module
// wanted (a function or variable of it). A reference is added unless UNCHANGED_REFCOUNT
// is given. Returns FALSE, with *module null, when no module is found.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);

// Full path of a loaded module's file (null: the host program) into `buffer` of `size`
// bytes. Returns the path's length without the terminator. When the path does not fit,
// the buffer receives its first size - 1 bytes and a terminator, the result is `size`
// and the last error is ERROR_INSUFFICIENT_BUFFER. Returns 0 for a module that is not
// loaded or has no file (a system module).
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// An exported procedure of the module itself (not of the libraries it depends on);
// null when it has none of that name (ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Releases a reference added by LoadLibraryA or GetModuleHandleExA.
BOOL FreeLibrary(HMODULE module);

// Copies string `id` of the module's string table (platform/win/StringTable.h) into
// `buffer` of `size` bytes: at most size - 1 bytes and a terminator. Returns the number
// of bytes copied without the terminator; 0 (and an empty buffer, when it has room)
// when the module has no table or the table no such string. A null module means the
// host program's own table.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
