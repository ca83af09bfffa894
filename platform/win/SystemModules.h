// The built-in system modules: platform libraries that this machine lacks, given as a
// small table of names and exports. A module's handle is the address of its entry.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/win/Modules.h"

struct SystemModuleExport {
    const char* name;
    FARPROC procedure;
};

struct SystemModule {
    const char* name;
    const SystemModuleExport* exports;
    std::size_t exportCount;
    std::atomic<bool> available;
};

// [any thread] The system module called `name` (ASCII case ignored), or null.
SystemModule* FindSystemModule(const char* name);
// [any thread] The system module whose handle `module` is, or null for any other handle.
SystemModule* SystemModuleOf(HMODULE module);
// [any thread] The module's export called `name` (exact case), or null.
FARPROC SystemModuleProcedure(const SystemModule& module, const char* name);
