// The shell's folder lookup. On this machine the roaming application-data folder
// (CSIDL_APPDATA) is $XDG_DATA_HOME, default ~/.local/share.
//
// The system reaches the lookup late-bound, as it would on the platform:
// LoadLibraryA("SHFolder.dll"), GetProcAddress(module, "SHGetFolderPathA"), FreeLibrary.
// "SHFolder.dll" is one of the built-in system modules of the module stand-in.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;  // create the folder when it is missing
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// [any thread] Writes the folder's path into `path` (MAX_PATH bytes), which is set to the
// empty string first and stays empty on every result but S_OK. Results: S_OK; S_FALSE
// when the folder does not exist and CSIDL_FLAG_CREATE was not given; E_INVALIDARG for
// a null path or a folder code other than CSIDL_APPDATA; E_FAIL when there is no home
// folder; HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for a path longer than
// MAX_PATH - 1; HRESULT_FROM_WIN32(error) when the folder cannot be created. The window,
// token and flags are accepted and ignored.
HRESULT SHGetFolderPathA(HWND window, int folder, HANDLE token, DWORD flags, LPSTR path);

// The export's type, for callers that take it from GetProcAddress.
using PFNSHGETFOLDERPATHA = HRESULT (*)(HWND window, int folder, HANDLE token, DWORD flags,
                                        LPSTR path);
