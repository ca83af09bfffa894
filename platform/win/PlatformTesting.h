// Switches for tests that need the platform to lack something.
#pragma once

// [any thread] Makes the built-in system module `name` ("SHFolder.dll") available or not
// to LoadLibraryA and GetModuleHandleA in this copy of the platform library. Handles
// already obtained keep working. Returns false for a name that is no system module.
bool PlatformSetSystemModuleAvailable(const char* name, bool available);
