#include "contract/StoreLocation.h"

#include <cstdio>
#include <cstring>

#include "contract/NVIntrfc.h"
#include "platform/win/Modules.h"
#include "platform/win/Paths.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/UserFolders.h"

namespace {

// The default folder, made ready for the database and saved as the setting.
int useDefaultFolder(char (&buffer)[StoreFolderSize]) {
    char path[MAX_PATH];
    GetFolderPath(nullptr, CSIDL_APPDATA, path);  // on failure the path stays empty
    const bool underAppData = path[0] != '\0';
    // A default that does not fit would name some other folder.
    if (!PathAppendA(path, StoreDefaultSubfolder)) return StorePathTooLong;
    // SQLite creates the file but not its folder; the bare default (no application-data
    // folder) names a place outside the user's own folders, which is left alone.
    if (underAppData) CreateFolders(path);
    NVSetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, path);
    std::memcpy(buffer, path, std::strlen(path) + 1);
    return StoreOk;
}

}  // namespace

int GetStoreFolder(char (&buffer)[StoreFolderSize]) {
    DWORD size = 0;
    const tagNVINTRFCRESULT found =
        NVGetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, buffer,
                                     static_cast<DWORD>(StoreFolderSize), &size);
    if (found == NVINTRFC_OK) {
        if (buffer[0] == '/') return StoreOk;
        buffer[0] = '\0';
        return StoreSettingNotAbsolute;
    }
    buffer[0] = '\0';
    // Only a setting that is not there gets the default. Any other answer means the
    // user's setting may well exist: replacing it would move the library under the
    // host's feet.
    switch (found) {
        case NVINTRFC_NOT_FOUND: return useDefaultFolder(buffer);
        case NVINTRFC_BUFFER_TOO_SMALL: return StorePathTooLong;
        case NVINTRFC_WRONG_TYPE: return StoreSettingWrongType;
        default: return StoreSettingUnreadable;
    }
}

int GetStoreFileName(char* buffer, DWORD size, DWORD* required) {
    const auto needed = static_cast<DWORD>(std::strlen(StoreFileName) + 1);
    if (buffer == nullptr) {
        if (required != nullptr) *required = needed;
        return StoreOk;
    }
    if (size < needed) return StoreBufferTooSmall;
    std::memcpy(buffer, StoreFileName, needed);
    return StoreOk;
}

HRESULT GetFolderPath(HWND window, int folder, char* path) {
    if (path == nullptr) return E_POINTER;
    path[0] = '\0';
    HMODULE library = LoadLibraryA("SHFolder.dll");
    if (library == nullptr) return E_FAIL;
    const auto lookup =
        reinterpret_cast<PFNSHGETFOLDERPATHA>(GetProcAddress(library, "SHGetFolderPathA"));
    HRESULT result = E_FAIL;
    if (lookup != nullptr) result = lookup(window, folder | CSIDL_FLAG_CREATE, nullptr, 0, path);
    FreeLibrary(library);
    return result;
}

int FormatGuidHex(const GUID* guid, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return StoreBufferTooSmall;
    if (guid == nullptr) {
        buffer[0] = '\0';
        return StoreOk;
    }
    if (size < GuidHexSize) return StoreBufferTooSmall;
    const auto* last = guid->Data4;
    std::snprintf(buffer, GuidHexSize, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid->Data1), static_cast<unsigned>(guid->Data2),
                  static_cast<unsigned>(guid->Data3), last[0], last[1], last[2], last[3], last[4],
                  last[5], last[6], last[7]);
    return StoreOk;
}

int GetDatabasePath(char (&buffer)[StoreFolderSize]) {
    int result = GetStoreFolder(buffer);
    if (result != StoreOk) return result;
    char name[StoreFolderSize];
    DWORD required = 0;
    result = GetStoreFileName(name, sizeof name, &required);
    if (result == StoreOk && !PathAppendA(buffer, name)) result = StorePathTooLong;
    if (result != StoreOk) buffer[0] = '\0';
    return result;
}
