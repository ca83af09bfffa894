// The per-user registry, as the system and its host call it: keys under the roots
// HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, each holding subkeys and named values.
//
// Keys are addressed by paths of names separated by '\' ("SOFTWARE\Norvik Tech\Lorvane 2").
// Names compare without regard to ASCII case and keep the case they were created with.
// A value with a null or empty name is the key's default value. Each key name is at most
// 255 characters, a value name at most 16383.
//
// On this machine the registry is one SQLite file, $XDG_CONFIG_HOME/kadrel/registry.db
// (default ~/.config/kadrel/registry.db). Every call opens the file, does its work in one
// transaction (writes take the write lock at once, waiting up to ten seconds for another
// process) and closes it again, so any number of threads and processes may use it at
// the same time. A RegistryTransaction (platform/win/RegistryTransaction.h) makes a
// series of calls one change instead. Reading from a registry whose file does not exist yet finds only the
// empty roots; the first write creates the folder and the file. The file's tables are
// described in platform/win/RegistryDatabase.h (the sqlite3 shell can read them).
//
// Results are platform error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such key or
// value), ERROR_MORE_DATA (buffer too small), ERROR_NO_MORE_ITEMS (enumeration ended),
// ERROR_ACCESS_DENIED (handle opened without the right, a key with subkeys, a root, or a
// file that may not be written), ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_KEY_DELETED (the handle's key was deleted), and for the file itself
// ERROR_REGISTRY_CORRUPT, ERROR_CANTOPEN, ERROR_PATH_NOT_FOUND, ERROR_BUSY,
// ERROR_DISK_FULL, ERROR_REGISTRY_IO_FAILED. RegistryLastErrorMessage()
// (platform/win/RegistryDiagnostics.h) says why the last call failed.
//
// Handles belong to the copy of this library that issued them: a handle from one shared
// object is not valid in another that links its own copy. All calls: [any thread].
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "platform/win/WinError.h"
#include "platform/win/WinTypes.h"

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SECURITY_ATTRIBUTES;  // accepted and ignored

// Value types. Strings are stored without their terminator and read back terminated.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name and value name, in characters without the terminator.
inline constexpr DWORD REGISTRY_MAX_KEY_NAME = 255;
inline constexpr DWORD REGISTRY_MAX_VALUE_NAME = 16383;

// Opens `subKey` of `key`, creating it and any missing parents. An empty or null subKey
// gives a new handle to `key` itself. `disposition`, when given, receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Needs KEY_CREATE_SUB_KEY on `key`
// when something is created.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
// The same with full access and no disposition.
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);

// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Releases a handle; the roots need no closing and closing them does nothing.
LSTATUS RegCloseKey(HKEY key);

// Stores a value (KEY_SET_VALUE). For REG_SZ and REG_EXPAND_SZ the string ends at the
// first zero byte within `size`; other types keep their `size` bytes as given.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);

// Reads a value (KEY_QUERY_VALUE). `size` holds the capacity of `data` in bytes and
// receives the bytes the value needs (a string's terminator included). With no data
// buffer only the size (and type) are reported; a buffer that is too small gives
// ERROR_MORE_DATA and is left untouched.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);

// Name of the subkey at `index`, in case-insensitive name order (KEY_ENUMERATE_SUB_KEYS).
// `nameSize` holds the capacity of `name` in characters, terminator included, and
// receives the length without it; too small gives ERROR_MORE_DATA. Past the last
// subkey: ERROR_NO_MORE_ITEMS. Keys have no class: `keyClass` is returned empty and
// `lastWrite` zero.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPSTR keyClass, LPDWORD classSize, FILETIME* lastWrite);

// Name, type and data of the value at `index`, in the order the values were first
// stored (KEY_QUERY_VALUE). `nameSize` as for RegEnumKeyExA; `data` and `dataSize`
// as for RegQueryValueExA (ERROR_MORE_DATA sets *dataSize to what is needed).
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Removes a value (KEY_SET_VALUE); ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);

// Removes the subkey and its values. A key that still has subkeys is refused with
// ERROR_ACCESS_DENIED; a root can never be deleted. An empty subKey names `key` itself.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Removes the subkey with all its subkeys and values. With a null subKey, removes
// everything below `key` (its values and subkeys) but keeps `key`.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
