// The open key handles of the registry stand-in. A handle names a key row in one
// registry file together with the access it was opened with; the registry file of a
// handle is fixed when it is opened, so a handle keeps working on the file it came from.
// Handle values count up from 1 and are never reused.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win/Registry.h"

struct OpenKey {
    std::string file;     // registry file the key lives in
    std::int64_t id = 0;  // key row
    REGSAM access = 0;    // rights the handle was opened with
};

class RegistryHandles {
public:
    // [any thread] The one table of this copy of the registry stand-in.
    static RegistryHandles& instance();

    // [any thread] Issues a new handle for `key`.
    HKEY add(OpenKey key);
    // [any thread] What `handle` refers to; the predefined roots refer to the roots of the
    // current registry file with full access. False for an unknown or closed handle.
    bool find(HKEY handle, OpenKey* key) const;
    // [any thread] Closes `handle`; the roots are always open. False for an unknown handle.
    bool remove(HKEY handle);

private:
    RegistryHandles() = default;

    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, OpenKey> keys_;
    std::uintptr_t next_ = 1;
};
