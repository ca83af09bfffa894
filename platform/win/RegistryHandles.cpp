/*
 * Maps the opaque handles that registry callers hold to key rows in a registry file. One mutex
 * guards both the map and the counter. The two predefined roots are never stored in the map.
 */
#include "platform/win/RegistryHandles.h"

#include <utility>

#include "platform/win/RegistryDatabase.h"
#include "platform/win/RegistryDiagnostics.h"

RegistryHandles& RegistryHandles::instance() {
    static RegistryHandles table;
    return table;
}

HKEY RegistryHandles::add(OpenKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uintptr_t value = next_++;
    keys_.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
}

bool RegistryHandles::find(HKEY handle, OpenKey* key) const {
    if (handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) {
        // Looked up on every call, so a root follows a changed environment, while an issued handle
        // keeps its stored file.
        key->file = RegistryFilePath();
        key->id = handle == HKEY_CURRENT_USER ? RegistryDatabase::CurrentUserId
                                              : RegistryDatabase::ClassesRootId;
        key->access = KEY_ALL_ACCESS;
        return true;
    }
    // The entry is copied out under the lock, so a remove() on another thread cannot invalidate
    // what the caller reads.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = keys_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == keys_.end()) return false;
    *key = found->second;
    return true;
}

bool RegistryHandles::remove(HKEY handle) {
    if (handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
}
