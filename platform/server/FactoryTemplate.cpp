#include "platform/server/FactoryTemplate.h"

#include <new>

#include "platform/com/ServerLock.h"
#include "platform/win/Modules.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = 1;  // until the version query says otherwise

namespace {
// The platform identifier this machine reports to the version query.
constexpr DWORD kPlatformThisMachine = 2;
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* row)
    : CBaseObject("class factory"), m_pTemplate(row) {}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CClassFactory::Release() {
    // The new count is kept in a local because m_cRef no longer exists after the delete.
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands its outer only its non-delegating unknown.
    if (outer != nullptr && !IsEqualGUID(iid, IID_IUnknown)) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    // Failure can show in two ways. A null object with hr still S_OK becomes E_OUTOFMEMORY; an
    // object that comes back with a failed hr is deleted directly, since no reference to it has
    // been taken yet.
    CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
    if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();  // the caller's reference, if any, keeps it alive
    return hr;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    ComLockServer(lock);
    return S_OK;
}

HRESULT ServerGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IClassFactory) && !IsEqualGUID(iid, IID_IUnknown))
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (factory == nullptr) return E_OUTOFMEMORY;
        factory->AddRef();
        *out = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() {
    return (CBaseObject::ObjectsActive() == 0 && ComServerLocks() == 0) ? S_OK : S_FALSE;
}

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Thread notifications do not exist here; nothing to switch off.
        g_amPlatform = kPlatformThisMachine;
        g_hInst = instance;
    }
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(reason == DLL_PROCESS_ATTACH, g_Templates[i].m_ClsID);
    }
    return 1;
}

void ServerModuleAttach(const void* inModule) {
    HMODULE self = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(inModule), &self);
    DllEntryPoint(self, DLL_PROCESS_ATTACH, nullptr);
}

void ServerModuleDetach() { DllEntryPoint(g_hInst, DLL_PROCESS_DETACH, nullptr); }
