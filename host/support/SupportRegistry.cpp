// The registry pair of the support library, and the helpers that the catalogue shares.
#include "host/support/SupportRegistry.h"

#include <cstring>
#include <optional>
#include <string>

#include "contract/NVDiagnostics.h"
#include "host/support/RegistryValueCache.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "platform/win/RegistryFailure.h"

tagNVINTRFCRESULT SupportResultFromRegistry(LONG error) {
    // The error constants are unsigned, so the signed LONG is cast before the switch. A code
    // without a case of its own, such as ERROR_ACCESS_DENIED (5), becomes NVINTRFC_REGISTRY_ERROR.
    switch (static_cast<DWORD>(error)) {
        case ERROR_SUCCESS: return NVINTRFC_OK;
        case ERROR_FILE_NOT_FOUND: return NVINTRFC_NOT_FOUND;
        case ERROR_MORE_DATA: return NVINTRFC_BUFFER_TOO_SMALL;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_HANDLE: return NVINTRFC_INVALID_ARGUMENT;
        case ERROR_OUTOFMEMORY: return NVINTRFC_OUT_OF_MEMORY;
        default: return NVINTRFC_REGISTRY_ERROR;
    }
}

bool SupportAcceptsRoot(HKEY root) { return root == HKEY_CURRENT_USER || root == HKEY_CLASSES_ROOT; }

tagNVINTRFCRESULT SupportReadString(HKEY key, const char* name, char* buffer, DWORD size, DWORD* needed) {
    DWORD type = REG_NONE;
    DWORD length = 0;
    // Without a data buffer this query yields only the type and the length, so a wrong type is
    // reported even to a caller that merely asks for the size.
    LONG result = RegQueryValueExA(key, name, nullptr, &type, nullptr, &length);
    // *needed stays untouched here and on a wrong type; NVGetRegistryStringValueData relies on
    // that to tell whether a size was found.
    if (result != ERROR_SUCCESS) return SupportResultFromRegistry(result);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return NVINTRFC_WRONG_TYPE;
    // The length counts the terminator: "abc" stored with it has length 4, so a buffer of 3 is
    // refused and *needed becomes 4.
    if (buffer == nullptr || length > size) {
        if (needed != nullptr) *needed = length;
        return NVINTRFC_BUFFER_TOO_SMALL;
    }
    // length goes in as the capacity and comes back as the bytes read. A value that grew since the
    // first query then ends in ERROR_MORE_DATA, not in an overrun.
    length = size;
    result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &length);
    if (needed != nullptr) *needed = length;
    return SupportResultFromRegistry(result);
}

tagNVINTRFCRESULT SupportWriteString(HKEY root, const std::string& subkey, const char* name, const std::string& value) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                  &key, nullptr);
    if (result != ERROR_SUCCESS) return SupportResultFromRegistry(result);
    // The terminator is stored too, so "abc" is written as 4 bytes and an empty string as 1.
    result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    // Closed before the result is looked at, so a failed write does not leak the key.
    RegCloseKey(key);
    return SupportResultFromRegistry(result);
}

NVINTRFC_API tagNVINTRFCRESULT NVGetRegistryStringValueData(HKEY root, const char* subkey, const char* valueName,
                                                            char* buffer, DWORD bufferSize, DWORD* size) {
    if (!SupportAcceptsRoot(root) || subkey == nullptr) return NVINTRFC_INVALID_ARGUMENT;
    // A module reads the same setting on every commit; while the registry file is
    // unchanged, the answer is the one read before (host/support/RegistryValueCache.h).
    // Taken before the read, so that a write meanwhile makes the kept value stale.
    const std::optional<support::RegistryFileStamp> stamp = support::StampRegistryFile(RegistryFilePath());
    if (stamp) {
        if (const std::optional<std::string> kept = support::FindCachedString(root, subkey, valueName, *stamp)) {
            BeginRegistryCall();  // a call that succeeds leaves no reason behind
            // The kept string has no terminator, so one byte is added to report the same size as a
            // real read. *size is set before the fit check, so a caller with no buffer still
            // learns it.
            const auto length = static_cast<DWORD>(kept->size() + 1);
            if (size != nullptr) *size = length;
            if (buffer == nullptr || length > bufferSize) return NVINTRFC_BUFFER_TOO_SMALL;
            std::memcpy(buffer, kept->data(), kept->size());
            buffer[kept->size()] = '\0';
            return NVINTRFC_OK;
        }
    }
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(root, subkey, 0, KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) return SupportResultFromRegistry(opened);
    constexpr DWORD unset = 0xFFFFFFFF;  // the read tells no size on some failures
    DWORD length = unset;
    const tagNVINTRFCRESULT result = SupportReadString(key, valueName, buffer, bufferSize, &length);
    RegCloseKey(key);
    if (size != nullptr && length != unset) *size = length;
    // Only a complete read is kept. NVINTRFC_OK implies a non-null buffer, and length >= 1 keeps
    // length - 1, which drops the terminator, from wrapping around.
    if (result == NVINTRFC_OK && stamp && length != unset && length >= 1)
        support::KeepCachedString(root, subkey, valueName, *stamp, std::string(buffer, length - 1));
    return result;
}

NVINTRFC_API tagNVINTRFCRESULT NVSetRegistryStringValueData(HKEY root, const char* subkey, const char* valueName,
                                                            const char* value) {
    if (!SupportAcceptsRoot(root) || subkey == nullptr || value == nullptr) {
        return NVINTRFC_INVALID_ARGUMENT;
    }
    return SupportWriteString(root, subkey, valueName, value);
}

NVINTRFC_API tagNVINTRFCRESULT NVGetLastRegistryError(char* buffer, DWORD size, DWORD* needed) {
    const char* message = RegistryLastErrorMessage();
    const DWORD length = static_cast<DWORD>(std::strlen(message) + 1);
    // Set before the fit check, so a first call with a null buffer can ask for the size. An empty
    // message still needs 1 byte.
    if (needed != nullptr) *needed = length;
    if (buffer == nullptr || size < length) return NVINTRFC_BUFFER_TOO_SMALL;
    std::memcpy(buffer, message, length);
    return NVINTRFC_OK;
}
