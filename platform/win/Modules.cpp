#include "platform/win/Modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/win/LoadedModules.h"
#include "platform/win/ModuleDiagnostics.h"
#include "platform/win/StringTable.h"
#include "platform/win/SystemModules.h"
#include "platform/win/ThreadMessage.h"

namespace {

// One per thread, so a failure in one thread does not replace the reason another is about to read.
thread_local ThreadMessage lastMessage;

// Records why a call failed and sets the thread's last error.
void fail(DWORD error, const std::string& why) {
    lastMessage = why;
    SetLastError(error);
}

// dlerror returns the latest loader error and clears it, so this has to run right after the loader
// call that failed, with no other in between.
std::string loaderMessage() {
    const char* message = dlerror();
    return message != nullptr ? std::string(": ") + message : std::string();
}

// Building a std::string from a null pointer is undefined, hence the placeholder.
std::string nameOf(LPCSTR name) { return name != nullptr ? std::string(name) : "(null)"; }

// Handle of a module found by name without loading anything: a loaded library (with a
// reference added), else an available system module; null when there is neither.
HMODULE findByName(LPCSTR name, bool* isSystem) {
    *isSystem = false;
    // A real library of that name wins over the system module. `isSystem` stays false here, which
    // tells the caller that the handle carries a reference to release.
    if (void* loaded = loaded_modules::openLoaded(name)) return loaded;
    SystemModule* system = FindSystemModule(name);
    if (system != nullptr && system->available.load()) {
        *isSystem = true;
        return system;
    }
    return nullptr;
}

HMODULE loadByName(LPCSTR name) {
    bool isSystem = false;
    if (HMODULE found = findByName(name, &isSystem)) return found;
    // findByName has already returned an available system module, so a match here means it is
    // switched off. The call fails at once instead of looking for a file of the same name.
    if (FindSystemModule(name) != nullptr) {
        fail(ERROR_MOD_NOT_FOUND, "system module " + nameOf(name) + " is not available");
        return nullptr;
    }
    // Like the platform, look in the program's own folder before the loader's search path.
    const std::string besideProgram = loaded_modules::programFolder() + "/" + name;
    // A file that exists but does not load is no final failure: the loader's search path is still
    // tried, and the reported message is that of the last attempt. RTLD_NOW makes unresolved
    // symbols fail the load rather than a later call; RTLD_LOCAL keeps the module's symbols out of
    // the global scope.
    if (::access(besideProgram.c_str(), F_OK) == 0) {
        if (void* opened = dlopen(besideProgram.c_str(), RTLD_NOW | RTLD_LOCAL)) return opened;
    }
    if (void* opened = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return opened;
    fail(ERROR_MOD_NOT_FOUND, "cannot load " + nameOf(name) + loaderMessage());
    return nullptr;
}

// A handle this module stand-in can work with: a loaded library or the host program.
bool checkLibrary(HMODULE module) {
    // Checked first because dlsym and dlclose need a genuine loader handle. A system module's
    // handle fails here too, so callers test for that kind beforehand.
    if (loaded_modules::isLoaded(module)) return true;
    fail(ERROR_MOD_NOT_FOUND, "the module handle names no loaded module");
    return false;
}

HMODULE moduleFromAddress(LPCSTR address) {
    void* module = loaded_modules::openContaining(address);
    if (module == nullptr) fail(ERROR_MOD_NOT_FOUND, "no module contains the address");
    return module;
}

// The lookup function of a module's own string table, or null.
ModuleStringTableLookupFunction stringTableOf(void* module) {
    void* symbol = dlsym(module, MODULE_STRING_TABLE_SYMBOL);
    // dlsym also searches the libraries a module depends on. Without the contains() test, a
    // dependency's table would pass for the module's own.
    if (symbol == nullptr || !loaded_modules::contains(module, symbol)) return nullptr;
    return reinterpret_cast<ModuleStringTableLookupFunction>(symbol);
}

}  // namespace

const char* ModuleLastErrorMessage() { return lastMessage.c_str(); }

HMODULE LoadLibraryA(LPCSTR name) {
    lastMessage.clear();
    if (name == nullptr || name[0] == '\0') {
        fail(ERROR_INVALID_PARAMETER, "no module name given");
        return nullptr;
    }
    if (std::strchr(name, '/') == nullptr) return loadByName(name);
    if (void* opened = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return opened;
    fail(ERROR_MOD_NOT_FOUND, "cannot load " + nameOf(name) + loaderMessage());
    return nullptr;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    lastMessage.clear();
    if (name == nullptr) return loaded_modules::mainProgram();
    bool isSystem = false;
    HMODULE found = findByName(name, &isSystem);
    if (found == nullptr) {
        fail(ERROR_MOD_NOT_FOUND, "module " + nameOf(name) + " is not loaded");
        return nullptr;
    }
    if (!isSystem) dlclose(found);  // the module stays loaded through its other references
    return found;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
    lastMessage.clear();
    if (module == nullptr) {
        fail(ERROR_INVALID_PARAMETER, "no place for the module handle");
        return FALSE;
    }
    bool isSystem = false;
    const bool fromAddress = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
    if (fromAddress) {
        *module = moduleFromAddress(name);
    } else if (name == nullptr) {
        *module = loaded_modules::mainProgram();
    } else {
        *module = findByName(name, &isSystem);
        if (*module == nullptr)
            fail(ERROR_MOD_NOT_FOUND, "module " + nameOf(name) + " is not loaded");
    }
    if (*module == nullptr) return FALSE;
    const bool keepReference = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0;
    if (!keepReference && !isSystem && *module != loaded_modules::mainProgram()) dlclose(*module);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    lastMessage.clear();
    if (buffer == nullptr) {
        fail(ERROR_INVALID_PARAMETER, "no buffer for the module path");
        return 0;
    }
    if (module == nullptr) module = loaded_modules::mainProgram();
    if (SystemModuleOf(module) != nullptr || !checkLibrary(module)) {
        // checkLibrary records its own reason, so an empty message means that the system module
        // test ended the condition.
        if (lastMessage.empty()) fail(ERROR_MOD_NOT_FOUND, "a system module has no file");
        return 0;
    }
    const std::string path = loaded_modules::fileOf(module);
    if (path.empty()) {
        fail(ERROR_MOD_NOT_FOUND, "the module's file is unknown");
        return 0;
    }
    // Strictly less, to leave room for the terminator: a 10-byte path needs a size of 11. With a
    // size of 10 the buffer gets 9 bytes and a terminator, and the result is 10.
    if (path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    // With size 0 nothing can be written, and the unsigned size - 1 would wrap around.
    if (size > 0) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
    }
    fail(ERROR_INSUFFICIENT_BUFFER, "the module path does not fit in the buffer");
    return size;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    lastMessage.clear();
    if (module == nullptr || name == nullptr) {
        fail(ERROR_INVALID_PARAMETER, "no module or procedure name given");
        return nullptr;
    }
    FARPROC procedure = nullptr;
    if (SystemModule* system = SystemModuleOf(module)) {
        procedure = SystemModuleProcedure(*system, name);
    } else if (checkLibrary(module)) {
        void* symbol = dlsym(module, name);
        // A symbol found in a dependency is dropped here and reported as not exported.
        if (symbol != nullptr && loaded_modules::contains(module, symbol)) {
            procedure = reinterpret_cast<FARPROC>(symbol);
        }
    } else {
        // checkLibrary has already set the error; going on would overwrite it with
        // ERROR_PROC_NOT_FOUND.
        return nullptr;
    }
    if (procedure == nullptr) fail(ERROR_PROC_NOT_FOUND, "the module exports no " + nameOf(name));
    return procedure;
}

BOOL FreeLibrary(HMODULE module) {
    lastMessage.clear();
    if (module == nullptr) {
        fail(ERROR_INVALID_HANDLE, "no module handle given");
        return FALSE;
    }
    // These handles hold no reference to release, so the call succeeds without touching the
    // loader.
    if (SystemModuleOf(module) != nullptr || module == loaded_modules::mainProgram()) return TRUE;
    if (!checkLibrary(module)) return FALSE;
    if (dlclose(module) == 0) return TRUE;
    fail(ERROR_INVALID_HANDLE, "cannot release the module" + loaderMessage());
    return FALSE;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    lastMessage.clear();
    if (buffer == nullptr || size <= 0) {
        fail(ERROR_INVALID_PARAMETER, "no buffer for the string");
        return 0;
    }
    buffer[0] = '\0';
    if (module == nullptr) module = loaded_modules::mainProgram();
    if (SystemModuleOf(module) != nullptr || !checkLibrary(module)) {
        if (lastMessage.empty())
            fail(ERROR_RESOURCE_TYPE_NOT_FOUND, "the module has no string table");
        return 0;
    }
    const ModuleStringTableLookupFunction lookup = stringTableOf(module);
    if (lookup == nullptr) {
        fail(ERROR_RESOURCE_TYPE_NOT_FOUND, "the module has no string table");
        return 0;
    }
    const char* text = lookup(id);
    if (text == nullptr) {
        fail(ERROR_RESOURCE_NAME_NOT_FOUND, "the string table has no string " + std::to_string(id));
        return 0;
    }
    const std::size_t length = strnlen(text, static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}
