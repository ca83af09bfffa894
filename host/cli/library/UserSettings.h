// Text settings in the per-user registry (HKEY_CURRENT_USER), as kadrel reads and
// writes them. Every failure other than a missing key or value is a LibraryError
// that names the registry's own reason.
// [main process] or [worker process]: every call opens the registry file anew, so
// nothing is held across a fork.
#pragma once

#include <optional>
#include <string>

namespace kadrel {

// The host's own settings key, under HKEY_CURRENT_USER.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Kadrel";

// The REG_SZ value `name` under `subKey`; nullopt when the key or the value is missing.
std::optional<std::string> readUserSetting(const char* subKey, const char* name);
// Stores `text` as the REG_SZ value `name` under `subKey`, creating the key.
void writeUserSetting(const char* subKey, const char* name, const std::string& text);
// Removes the value; a missing key or value is not an error.
void removeUserSetting(const char* subKey, const char* name);

}  // namespace kadrel
