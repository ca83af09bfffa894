/*
 * Answers the folder lookup from the XDG data folder, checking the request before touching the
 * file system.
 */
#include "platform/win/ShellFolders.h"

#include <cstring>
#include <string>

#include "platform/win/UserFolders.h"
#include "platform/win/WinError.h"

HRESULT SHGetFolderPathA(HWND /*window*/, int folder, HANDLE /*token*/, DWORD /*flags*/,
                         LPSTR path) {
    if (path == nullptr) return E_INVALIDARG;
    path[0] = '\0';
    // The flag bits are masked off before comparing: 0x801A becomes 0x001A.
    if ((folder & ~CSIDL_FLAG_MASK) != CSIDL_APPDATA) return E_INVALIDARG;
    const std::string found = UserDataFolder();
    if (found.empty()) return E_FAIL;
    // One byte of the buffer is reserved for the terminator.
    if (found.size() >= static_cast<std::size_t>(MAX_PATH)) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    if ((folder & CSIDL_FLAG_CREATE) != 0) {
        const int error = CreateFolders(found);
        if (error != 0) return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
    } else if (!FolderExists(found)) {
        return S_FALSE;
    }
    // Copied last, so the earlier failures leave the empty string in place.
    std::memcpy(path, found.c_str(), found.size() + 1);
    return S_OK;
}
