// Finds, registers and loads the Kadrel module the way a media-library host does:
// the plug-in catalogue names the class, the class key's "InprocServer32" names
// the module file, and the module's class factory makes the filter.
// [main process] registers; the module is loaded in the process that plays ([worker process]
// for acquire, [main process] for analyze), after any fork, so a loaded module never crosses one.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

namespace kadrel {

class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Registration {
    bool inCatalogue = false;   // a member of "CATEGORY_MetaDataAcquirer"
    std::string friendlyName;   // the catalogue's name for it
    std::string modulePath;     // the class key's "InprocServer32", or empty
    bool moduleExists = false;  // that file is there
    std::string threadingModel;
};

// What the registry says about the module now.
Registration readRegistration();

// The module file installed with this program, in its library folder.
std::string bundledModulePath();

// The path of the registered module; when there is none (or its file is gone),
// registers the bundled one first and tells `say` so.
std::string ensureRegistered(const std::function<void(const std::string&)>& say);

// The module to measure with, found without writing the registry: the registered one
// when its file is there, else the one installed beside this program.
std::string moduleWithoutRegistering();

// Calls the module's own registration entry point (register or unregister).
void registerModule(const std::string& path, bool registering);

// A loaded module and its class factory for the filter.
class ModuleHost {
public:
    explicit ModuleHost(const std::string& path);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // A new filter object, as its IBaseFilter.
    ComPtr<IBaseFilter> createFilter();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    ComPtr<IClassFactory> factory_;
};

}  // namespace kadrel
