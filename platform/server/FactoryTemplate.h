// In-process server support for modules that offer framework filters: the table of
// creatable classes, the class factory that serves a row of it, the module's
// live-object and lock counts, and the setup data a filter registers with.
// A module defines g_Templates and g_cTemplates; everything else is here.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/win/WinBool.h"
#include "platform/win/WinTypes.h"

// Filter setup data, as registered with the filter mapper.
struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};

struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;  // zero instances allowed
    BOOL bMany;  // many instances allowed
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    unsigned nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    unsigned nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Filters of this merit or above may be picked when a graph builds itself.
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* result);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One creatable class of the module.
struct CFactoryTemplate {
    LPCWSTR m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return IsEqualGUID(*m_ClsID, clsid); }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) const {
        return m_lpfnNew(outer, result);
    }
};

// Defined by the module: its rows and their number.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's instance handle and the platform identifier, recorded on load.
extern HINSTANCE g_hInst;
extern DWORD g_amPlatform;

// Serves one row of the table. Counts as a live object of the module.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* row);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // [host thread] A new object of the row's class; aggregation needs IID_IUnknown.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~CClassFactory() override = default;
    const CFactoryTemplate* m_pTemplate;
    std::atomic<LONG> m_cRef{0};
};

// The module entry points' shared logic.
HRESULT ServerGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT ServerCanUnloadNow();

// Module entry notifications.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
// Records the instance handle and platform on attach; calls the rows' initialisation
// functions on attach and detach.
BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);

// For a module's load and unload functions (the loader's attach and detach
// notifications): the entry notification with the module's own handle, found
// from `inModule`, any address inside the module.
void ServerModuleAttach(const void* inModule);
void ServerModuleDetach();
