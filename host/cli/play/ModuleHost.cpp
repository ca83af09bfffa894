/*
 * Finds the Kadrel module, registers it when needed, and loads it to create filters. The
 * registration is read from two places, the plug-in catalogue and the class's registry key; when
 * it does not lead to an existing file, the copy in this program's library folder is used instead.
 * A ModuleHost then keeps the loaded module and its class factory together, and the factory has to
 * be released before the module is closed. Failures are thrown as ModuleError.
 */
#include "host/cli/play/ModuleHost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contract/Catalogue.h"
#include "contract/KadrelIdentity.h"
#include "contract/MetadataAcquirer.h"
#include "contract/NVDiagnostics.h"
#include "host/cli/beside/BesideProgram.h"
#include "platform/com/GuidString.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"

namespace kadrel {

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();
using RegisterFn = HRESULT (*)();

// Whether a regular file is at `path` (the module file the registration names).
bool isFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts, while a folder or a
    // dangling link does not.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The cast prints the bit pattern of a negative code: access denied (Win32 error 5) comes out as
// 0x80070005.
std::string hex(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
    return b;
}

// A string value of HKEY_CLASSES_ROOT\path; empty when missing.
std::string classesValue(const std::string& path, const char* name) {
    // A missing key and a missing value both give an empty string; other failures throw, so an
    // unreadable registry is not taken for an unregistered module. A null name reads the key's
    // default value.
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND) return {};
    if (r != ERROR_SUCCESS) throw ModuleError(std::string("cannot read the registry: ") + RegistryLastErrorMessage());
    char buffer[4096] = {};
    DWORD size = sizeof buffer, type = 0;
    r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r == ERROR_FILE_NOT_FOUND) return {};
    if (r != ERROR_SUCCESS) throw ModuleError(std::string("cannot read the registry: ") + RegistryLastErrorMessage());
    return buffer;
}

std::string supportRegistryError() {
    char buffer[1024] = {};
    DWORD needed = 0;
    NVGetLastRegistryError(buffer, sizeof buffer, &needed);
    return buffer;
}

// Why the registry cannot be used, as this program's own registry calls see it. The
// module keeps its own copy of the registry code, so after its registration entry
// point has failed, its reason is not ours to read; a look at the file tells it.
std::string registryProblem() {
    // A missing CLSID key still means the registry could be read, so it counts as no problem and
    // gives an empty reason.
    HKEY key = nullptr;
    const LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key);
    if (r == ERROR_SUCCESS) RegCloseKey(key);
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return {};
    return RegistryLastErrorMessage();
}

void* openModule(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later. The caller owns
    // the handle.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* why = ::dlerror();
        throw ModuleError("cannot load the module " + path + ": " + (why ? why : "unknown reason"));
    }
    return h;
}

}  // namespace

Registration readRegistration() {
    Registration reg;
    NVCATALOGUEENTRY entry{};
    for (DWORD i = 0;; ++i) {
        const tagNVINTRFCRESULT r = NVGetCategoryMember(CATEGORY_MetaDataAcquirer, i, &entry);
        if (r == NVINTRFC_NOT_FOUND) break;
        if (r == NVINTRFC_REGISTRY_ERROR)
            throw ModuleError("cannot read the plug-in catalogue: " + supportRegistryError());
        // An entry that gives some other result is skipped, so it does not hide the entries after
        // it.
        if (r != NVINTRFC_OK) continue;
        if (IsEqualGUID(entry.clsid, CLSID_KadrelTempoFilter)) {
            reg.inCatalogue = true;
            reg.friendlyName = entry.friendlyName;
            break;
        }
    }
    char clsid[GUID_STRING_LENGTH];
    FormatGuidBraced(CLSID_KadrelTempoFilter, clsid, sizeof clsid);
    // Read whether or not the catalogue listed the filter, so modulePath can be filled while
    // inCatalogue is false, and the other way round.
    const std::string server = std::string("CLSID\\") + clsid + "\\InprocServer32";
    reg.modulePath = classesValue(server, nullptr);
    reg.threadingModel = classesValue(server, "ThreadingModel");
    reg.moduleExists = isFile(reg.modulePath);
    return reg;
}

std::string bundledModulePath() {
    const std::string folder = programLibraryFolder();
    if (folder.empty()) throw ModuleError("cannot find this program's own folder");
    return folder + "/" + KadrelModuleFileName;
}

void registerModule(const std::string& path, bool registering) {
    void* h = openModule(path);
    auto fn = reinterpret_cast<RegisterFn>(::dlsym(h, registering ? "DllRegisterServer" : "DllUnregisterServer"));
    if (fn == nullptr) {
        ::dlclose(h);
        throw ModuleError(path + " is not a Kadrel module (no registration entry point)");
    }
    // The entry point's code lives in the module, so it must return before the handle is closed.
    // Its result is a plain number and can be read afterwards.
    const HRESULT hr = fn();
    ::dlclose(h);
    if (FAILED(hr)) {
        // This thread's last registry reason belongs to this program's own earlier calls,
        // not to the module's, so it is not asked.
        std::string why = registryProblem();
        // Reached when this program can read the registry but the module was refused, as with a
        // registry file that may be read but not written.
        if (why.empty() && hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
            why = "access denied by the registry file " + RegistryFilePath();
        throw ModuleError(std::string(registering ? "registering " : "unregistering ") + path + " failed (" + hex(hr) +
                          ")" + (why.empty() ? "" : ": " + why));
    }
}

std::string ensureRegistered(const std::function<void(const std::string&)>& say) {
    Registration reg = readRegistration();
    // Both are needed: a catalogue entry whose file is gone leads to registering the bundled
    // module.
    if (reg.inCatalogue && reg.moduleExists) return reg.modulePath;
    const std::string bundled = bundledModulePath();
    if (!isFile(bundled)) throw ModuleError("the Kadrel module is not registered and " + bundled + " does not exist");
    registerModule(bundled, true);
    say("registered the Kadrel module " + bundled);
    return bundled;
}

// The destructor does not run when a constructor throws, so each failure below closes the handle
// itself.
ModuleHost::ModuleHost(const std::string& path) : path_(path), handle_(openModule(path)) {
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle_, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        ::dlclose(handle_);
        throw ModuleError(path + " is not a Kadrel module (no class factory entry point)");
    }
    const HRESULT hr = getClassObject(CLSID_KadrelTempoFilter, IID_IClassFactory, factory_.ReleaseAndGetVoidAddress());
    if (FAILED(hr) || !factory_) {
        // The member is still destroyed after the throw, when the module is already closed, so it
        // must hold no pointer by then.
        factory_.Detach();  // nothing to release: the call failed
        ::dlclose(handle_);
        throw ModuleError(path + " does not offer the Kadrel filter (" + hex(hr) + ")");
    }
}

ModuleHost::~ModuleHost() {
    // Released first, because its Release runs code inside the module, and a factory still held
    // could count as something alive.
    factory_.Reset();
    // The module may go only when it says nothing of it is alive any more.
    auto canUnload = reinterpret_cast<CanUnloadFn>(::dlsym(handle_, "DllCanUnloadNow"));
    // Otherwise the module stays loaded, so a filter that outlives this host still has its code.
    if (canUnload != nullptr && canUnload() == S_OK) ::dlclose(handle_);
}

ComPtr<IBaseFilter> ModuleHost::createFilter() {
    ComPtr<IBaseFilter> filter;
    const HRESULT hr = factory_->CreateInstance(nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddress());
    // A call that reports success but hands back no filter is treated as a failure too.
    if (FAILED(hr) || !filter) throw ModuleError("the module could not create the Kadrel filter (" + hex(hr) + ")");
    return filter;
}

std::string moduleWithoutRegistering() {
    const Registration r = readRegistration();
    // The catalogue entry is not required here, only a registered path whose file exists. The
    // bundled path is returned unchecked, so its absence shows only when it is used.
    if (!r.modulePath.empty() && r.moduleExists) return r.modulePath;
    return bundledModulePath();
}

}  // namespace kadrel
