// The plug-in catalogue: category membership records in the current user's registry.
#include "contract/Catalogue.h"

#include <cstring>
#include <string>

#include "host/support/GuidText.h"
#include "host/support/SupportRegistry.h"
#include "platform/com/GuidString.h"
#include "platform/win/Modules.h"
#include "platform/win/Registry.h"

namespace {

// Holds the path of the module file; the friendly name is the member key's default value, written
// and read with a null value name.
constexpr const char* kModuleValue = "Module";

// The category becomes one level of a key path, so a backslash is refused: "A\B" would address a
// key B below A. An empty name would add no level of its own.
bool validCategory(const char* category) {
    if (category == nullptr || category[0] == '\0') return false;
    return std::strlen(category) <= REGISTRY_MAX_KEY_NAME && std::strchr(category, '\\') == nullptr;
}

std::string categoryKey(const char* category) { return std::string(NVCATALOGUE_KEY) + "\\" + category; }

// Gives the catalogue key, the category and the braced identifier, joined by backslashes.
// findMember recognises members by that braced form.
std::string memberKey(const char* category, REFCLSID clsid) {
    char braced[GUID_STRING_LENGTH];
    FormatGuidBraced(clsid, braced, GUID_STRING_LENGTH);
    return categoryKey(category) + "\\" + braced;
}

// Path of the module's file; empty when the handle names no loaded file.
tagNVINTRFCRESULT modulePathOf(HINSTANCE module, std::string* path) {
    path->clear();
    if (module == nullptr) return NVINTRFC_OK;
    char buffer[NVCATALOGUE_PATH_SIZE];
    const DWORD length = GetModuleFileNameA(module, buffer, NVCATALOGUE_PATH_SIZE);
    // GetModuleFileNameA returns the length without the terminator, but the full buffer size when
    // it had to cut the path, so a length equal to the size means truncation. A failure returns 0
    // and leaves the path empty.
    if (length >= NVCATALOGUE_PATH_SIZE) return NVINTRFC_BUFFER_TOO_SMALL;
    path->assign(buffer, length);
    return NVINTRFC_OK;
}

// Stores or removes the "Module" value so that it matches `path`.
tagNVINTRFCRESULT recordModule(const std::string& key, const std::string& path) {
    if (!path.empty()) return SupportWriteString(HKEY_CURRENT_USER, key, kModuleValue, path);
    HKEY member = nullptr;
    LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &member);
    if (result == ERROR_SUCCESS) {
        // Registering again without a module path removes the one recorded earlier. A missing key
        // or a missing value both count as success below, since the value is then absent as
        // wanted.
        result = RegDeleteValueA(member, kModuleValue);
        RegCloseKey(member);
    }
    return result == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? NVINTRFC_OK : SupportResultFromRegistry(result);
}

// Optional string value of a member; a missing value, or one that is no string,
// reads as empty.
tagNVINTRFCRESULT readOptional(HKEY key, const char* name, char* buffer, DWORD size) {
    DWORD needed = 0;
    const tagNVINTRFCRESULT result = SupportReadString(key, name, buffer, size, &needed);
    const bool absent = result == NVINTRFC_NOT_FOUND || result == NVINTRFC_WRONG_TYPE;
    // Only absence is turned into an empty string; other failures, such as a value too long for
    // the buffer, go back to the caller.
    if (absent) buffer[0] = '\0';
    return absent ? NVINTRFC_OK : result;
}

// May leave the entry partly filled on failure, so NVGetCategoryMember passes a local one and
// copies it only on success.
tagNVINTRFCRESULT readMember(HKEY category, const char* name, REFCLSID clsid, NVCATALOGUEENTRY* entry) {
    HKEY member = nullptr;
    const LONG opened = RegOpenKeyExA(category, name, 0, KEY_QUERY_VALUE, &member);
    if (opened != ERROR_SUCCESS) return SupportResultFromRegistry(opened);
    entry->clsid = clsid;
    tagNVINTRFCRESULT result = readOptional(member, nullptr, entry->friendlyName, NVCATALOGUE_NAME_SIZE);
    if (result == NVINTRFC_OK) result = readOptional(member, kModuleValue, entry->modulePath, NVCATALOGUE_PATH_SIZE);
    RegCloseKey(member);
    return result;
}

// Finds member `index` of an open category key: subkeys that are class identifiers.
tagNVINTRFCRESULT findMember(HKEY category, DWORD index, NVCATALOGUEENTRY* entry) {
    // Counts members, while i counts all subkeys. With a member, a subkey "notes" and another
    // member, index 1 skips "notes" and finds the third subkey. Each call scans from the start, so
    // an index can mean another member once keys are added or removed.
    DWORD seen = 0;
    for (DWORD i = 0;; ++i) {
        char name[REGISTRY_MAX_KEY_NAME + 1];
        // Set anew on each turn, because RegEnumKeyExA replaces the buffer size with the length of
        // the name it returned.
        DWORD length = sizeof name;
        const LONG result = RegEnumKeyExA(category, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return NVINTRFC_NOT_FOUND;
        if (result != ERROR_SUCCESS) return SupportResultFromRegistry(result);
        CLSID clsid{};
        if (!ParseGuidBraced(name, &clsid)) continue;
        if (seen++ == index) return readMember(category, name, clsid, entry);
    }
}

}  // namespace

NVINTRFC_API tagNVINTRFCRESULT NVRegisterServer(HINSTANCE module, REFCLSID clsid, const char* friendlyName,
                                                const char* category, const char* /*reserved1*/,
                                                const char* /*reserved2*/) {
    // A name as long as NVCATALOGUE_NAME_SIZE is refused too: the entry's fixed buffer needs one
    // character for the terminator.
    if (!validCategory(category) || friendlyName == nullptr || std::strlen(friendlyName) >= NVCATALOGUE_NAME_SIZE) {
        return NVINTRFC_INVALID_ARGUMENT;
    }
    std::string path;
    // Resolved before anything is written, so a path that is too long leaves the registry
    // unchanged.
    tagNVINTRFCRESULT result = modulePathOf(module, &path);
    if (result != NVINTRFC_OK) return result;
    const std::string key = memberKey(category, clsid);
    result = SupportWriteString(HKEY_CURRENT_USER, key, nullptr, friendlyName);
    return result != NVINTRFC_OK ? result : recordModule(key, path);
}

NVINTRFC_API tagNVINTRFCRESULT NVUnregisterServer(REFCLSID clsid, const char* category, const char* /*reserved1*/,
                                                  const char* /*reserved2*/) {
    if (!validCategory(category)) return NVINTRFC_INVALID_ARGUMENT;
    // Removes the member key with its values and any subkeys. A member that is not there counts as
    // success, so unregistering can be repeated.
    const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, memberKey(category, clsid).c_str());
    if (result == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return NVINTRFC_OK;
    return SupportResultFromRegistry(result);
}

// Members are numbered from 0, and an index past the last one gives NVINTRFC_NOT_FOUND, which ends
// an enumeration. The caller's entry is written only on success.
NVINTRFC_API tagNVINTRFCRESULT NVGetCategoryMember(const char* category, DWORD index, NVCATALOGUEENTRY* entry) {
    if (!validCategory(category) || entry == nullptr) return NVINTRFC_INVALID_ARGUMENT;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, categoryKey(category).c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) return SupportResultFromRegistry(opened);
    NVCATALOGUEENTRY found{};
    const tagNVINTRFCRESULT result = findMember(key, index, &found);
    RegCloseKey(key);
    if (result == NVINTRFC_OK) *entry = found;
    return result;
}
