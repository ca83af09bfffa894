/*
 * Looks up built-in modules and their exports in static tables. A caller finds a module by name,
 * uses its entry's address as the handle, and later turns that handle back into the entry to find
 * a procedure.
 */
#include "platform/win/SystemModules.h"

#include <strings.h>

#include <cstring>
#include <iterator>

#include "platform/win/PlatformTesting.h"
#include "platform/win/ShellFolders.h"

namespace {

// The function pointer is stored under a generic type; callers must cast it back to its real
// signature before calling.
const SystemModuleExport shellFolderExports[] = {
    {"SHGetFolderPathA", reinterpret_cast<FARPROC>(&SHGetFolderPathA)},
};

// Not const because `available` changes at run time.
SystemModule systemModules[] = {
    {"SHFolder.dll", shellFolderExports, std::size(shellFolderExports), {true}},
};

}  // namespace

// Also finds a module marked unavailable, which lets PlatformSetSystemModuleAvailable() switch it
// back on.
SystemModule* FindSystemModule(const char* name) {
    if (name == nullptr) return nullptr;
    for (SystemModule& module : systemModules) {
        if (strcasecmp(module.name, name) == 0) return &module;
    }
    return nullptr;
}

SystemModule* SystemModuleOf(HMODULE module) {
    for (SystemModule& candidate : systemModules) {
        // Only addresses are compared; the handle is never dereferenced, so a foreign one is
        // simply not found.
        if (module == static_cast<HMODULE>(&candidate)) return &candidate;
    }
    return nullptr;
}

FARPROC SystemModuleProcedure(const SystemModule& module, const char* name) {
    for (std::size_t i = 0; i < module.exportCount; ++i) {
        if (std::strcmp(module.exports[i].name, name) == 0) return module.exports[i].procedure;
    }
    return nullptr;
}

bool PlatformSetSystemModuleAvailable(const char* name, bool available) {
    SystemModule* module = FindSystemModule(name);
    if (module == nullptr) return false;
    module->available.store(available);
    return true;
}
