// Kadrel.ax's entry points: the class factory, the unload test and registration.
// These four are the module's only exports.

#include "contract/KadrelIdentity.h"
#include "contract/MetadataAcquirer.h"
#include "contract/NVIntrfc.h"
#include "module/AcquirerFilter.h"
#include "module/FilterSetup.h"
#include "platform/server/FactoryTemplate.h"
#include "platform/server/ServerRegistration.h"

#define KADREL_EXPORT extern "C" __attribute__((visibility("default")))

CFactoryTemplate g_Templates[] = {
    {KadrelFilterName, &CLSID_KadrelTempoFilter, CreateTempoFilter, nullptr, &sudKadrelFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// Module entry on load and unload: the loader runs these as the module's
// attach and detach notifications.
__attribute__((constructor)) void moduleAttach() {
    ServerModuleAttach(reinterpret_cast<const void*>(&moduleAttach));
}
__attribute__((destructor)) void moduleDetach() { ServerModuleDetach(); }

}  // namespace

KADREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ServerGetClassObject(clsid, iid, out);
}

KADREL_EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }

KADREL_EXPORT HRESULT DllRegisterServer() {
    // The catalogue entry is a courtesy to the host; the class and filter entries decide.
    NVRegisterServer(g_hInst, CLSID_KadrelTempoFilter, KadrelFriendlyName,
                     CATEGORY_MetaDataAcquirer, nullptr, nullptr);
    return AMovieDllRegisterServer2(TRUE);
}

KADREL_EXPORT HRESULT DllUnregisterServer() {
    NVUnregisterServer(CLSID_KadrelTempoFilter, CATEGORY_MetaDataAcquirer, nullptr, nullptr);
    return AMovieDllRegisterServer2(FALSE);
}
