// Where the host's metadata database lives: the per-user folder setting shared with the
// host, its default, the database file name, and the hexadecimal class-identifier form
// that keys the "Tempo" attribute. [host thread]: these run from the filter's commit on
// whatever thread the host calls it from, and from host programs; none keeps state.
#pragma once

#include <cstddef>

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

// Results of the store-location functions.
inline constexpr int StoreOk = 0;
inline constexpr int StoreBufferTooSmall = 10;      // the caller's buffer cannot hold the name
inline constexpr int StorePathTooLong = 11;         // a folder or path does not fit its buffer
inline constexpr int StoreSettingNotAbsolute = 12;  // "Location" is empty or a relative path
inline constexpr int StoreSettingUnreadable = 13;   // the registry could not be read (locked
                                                    // past its timeout, damaged, ...)
inline constexpr int StoreSettingWrongType = 14;    // "Location" exists but is no string

// Bytes of the folder buffer and of the database-path buffer.
inline constexpr std::size_t StoreFolderSize = 1024;
// Bytes of FormatGuidHex's text: 32 digits and a terminator.
inline constexpr std::size_t GuidHexSize = 33;

// The per-user setting: value "Location" under this subkey of HKEY_CURRENT_USER.
inline constexpr const char* StoreSettingKey = "SOFTWARE\\Norvik Tech\\Lorvane 2";
inline constexpr const char* StoreSettingValue = "Location";
// Appended to the application-data folder when the setting is missing.
inline constexpr const char* StoreDefaultSubfolder = "/Norvik/Lorvane";
inline constexpr const char* StoreFileName = "QDAT_1.qdb";

// Fills `buffer` with the database folder: the "Location" setting when it exists, else
// the application-data folder followed by "/Norvik/Lorvane" (just "/Norvik/Lorvane" when
// the shell lookup fails), which is then created when it lies under the application-data
// folder and saved as "Location" for the host and every later caller.
// The default replaces only a setting that is absent (the key or the value missing).
// Any other trouble leaves the setting exactly as it is, saves nothing, and fails with
// the buffer holding the empty string:
//  - StoreSettingUnreadable: the registry could not be read (another program held it
//    past its timeout, the file is damaged); NVGetLastRegistryError says why;
//  - StoreSettingWrongType: "Location" holds a value of another type;
//  - StoreSettingNotAbsolute: "Location" is empty or not an absolute path, which would
//    put the database wherever the program happens to run;
//  - StorePathTooLong: the setting is longer than the buffer, or the default does not
//    fit a MAX_PATH path.
int GetStoreFolder(char (&buffer)[StoreFolderSize]);

// "QDAT_1.qdb" into `buffer` of `size` bytes. With no buffer: *required = 11, returns
// StoreOk. With fewer than 11 bytes: returns StoreBufferTooSmall, copies nothing.
// Otherwise copies the name and its terminator and returns StoreOk. `required` may be
// null when a buffer is given.
int GetStoreFileName(char* buffer, DWORD size, DWORD* required);

// The shell's folder lookup, bound late: loads "SHFolder.dll", calls its
// "SHGetFolderPathA" with `folder` | CSIDL_FLAG_CREATE, no token and flags 0, and unloads
// it again. `path` (MAX_PATH bytes) is set to "" first. Returns the lookup's result,
// E_FAIL when the library or its export is unavailable, E_POINTER for a null path.
HRESULT GetFolderPath(HWND window, int folder, char* path);

// Writes `guid` as 32 upper-case hexadecimal digits without braces or dashes (the first
// field, the second, the third, then the eight bytes of the last in order); a null guid
// gives "". Returns StoreOk, or StoreBufferTooSmall (writing nothing) when `size` is below
// GuidHexSize (or is 0 for a null guid).
int FormatGuidHex(const GUID* guid, char* buffer, std::size_t size);

template <std::size_t N>
int FormatGuidHex(const GUID* guid, char (&buffer)[N]) {
    static_assert(N >= GuidHexSize, "the buffer must hold 32 digits and a terminator");
    return FormatGuidHex(guid, buffer, N);
}

// The full path of the database file: GetStoreFolder, then the file name appended with
// exactly one separator. Returns StoreOk, or the first failure (StorePathTooLong when
// the path would not fit a MAX_PATH path); the buffer is then the empty string.
int GetDatabasePath(char (&buffer)[StoreFolderSize]);
