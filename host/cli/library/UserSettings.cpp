/*
 * Reads, writes and removes single text values in the per-user registry. Each call opens the key,
 * does its work and closes the key before it looks at the result, so a throw does not leak the
 * handle. A missing key or value is an ordinary answer when reading or removing; other failures
 * become a LibraryError.
 */
#include "host/cli/library/UserSettings.h"

#include <vector>

#include "host/cli/library/Library.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"

namespace kadrel {

namespace {

[[noreturn]] void fail(const std::string& what) { throw LibraryError(what + ": " + RegistryLastErrorMessage()); }

}  // namespace

std::optional<std::string> readUserSetting(const char* subKey, const char* name) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (r != ERROR_SUCCESS) fail(std::string("cannot read the setting \"") + name + "\" from the registry");
    DWORD type = 0, size = 0;
    // Without a buffer this asks only for the type and the size in bytes.
    r = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // The extra zero byte ends the text even when the value was stored without a terminator.
    std::vector<char> text(size + 1, 0);
    if (r == ERROR_SUCCESS)
        r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    if (r == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (r != ERROR_SUCCESS) fail(std::string("cannot read the setting \"") + name + "\" from the registry");
    // Checked before the bytes are used as text. A REG_EXPAND_SZ value is returned as stored, with
    // its %NAME% parts not expanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw LibraryError(std::string("the setting \"") + name + "\" in the registry is not text");
    // Built from the pointer, so the text stops at the first zero byte and the stored terminator
    // is left out.
    return std::string(text.data());
}

void writeUserSetting(const char* subKey, const char* name, const std::string& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        fail(std::string("cannot save the setting \"") + name + "\" in the registry");
    // The size counts the terminating zero, which a REG_SZ value is expected to include.
    const LONG r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) fail(std::string("cannot save the setting \"") + name + "\" in the registry");
}

void removeUserSetting(const char* subKey, const char* name) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_ALL_ACCESS, &key);
    if (r == ERROR_FILE_NOT_FOUND) return;
    if (r != ERROR_SUCCESS) fail(std::string("cannot remove the setting \"") + name + "\" from the registry");
    r = RegDeleteValueA(key, name);
    RegCloseKey(key);
    // The key can exist without this value, which also leaves nothing to remove.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        fail(std::string("cannot remove the setting \"") + name + "\" from the registry");
}

}  // namespace kadrel
