// What the dynamic loader knows about the modules loaded in the process. Handles are
// dynamic-loader handles; "opening" adds a reference that the caller releases with
// dlclose. All functions: [any thread].
#pragma once

#include <string>

namespace loaded_modules {

// The host program's handle.
void* mainProgram();

// A new reference to the loaded module whose soname or file name is `name` (ASCII case
// ignored in the file name); null when none is loaded.
void* openLoaded(const char* name);

// A new reference to the module that contains `address` (the host program's handle,
// without a reference, when the address is in the program); null when none does.
void* openContaining(const void* address);

// True when `handle` is the handle of a module loaded now, the host program included.
// Safe for any value.
bool isLoaded(void* handle);

// Folder of the host program's file ("/" when it is unknown).
std::string programFolder();

// Full path of a loaded module's file; empty when it is unknown.
std::string fileOf(void* handle);

// True when `address` lies inside the module `handle` itself.
bool contains(void* handle, const void* address);

}  // namespace loaded_modules
