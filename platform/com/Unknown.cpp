/*
 * Implements reference counting and identity for COM-style objects. Construction and destruction
 * move a process-wide atomic, while references move a per-object count that deletes the object on
 * reaching 0. Interface requests that derived classes pass down end here, where IID_IUnknown alone
 * is known.
 */
#include "platform/com/Unknown.h"

namespace {
std::atomic<LONG> g_objectsActive{0};
}

CBaseObject::CBaseObject(const char* name) : m_name(name) { ++g_objectsActive; }

CBaseObject::~CBaseObject() { --g_objectsActive; }

LONG CBaseObject::ObjectsActive() { return g_objectsActive.load(); }

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : CBaseObject(name), m_inner(this), m_owner(outer != nullptr ? outer : &m_inner) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    // Answers with m_inner, not the owner, so the reference lands on this object's own count.
    if (iid == IID_IUnknown) return GetInterface(&m_inner, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
    const LONG count = --m_cRef;
    if (count == 0) {
        // A destructor that hands out and drops a reference must not delete twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(IUnknown* unknown, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = unknown;
    unknown->AddRef();
    return S_OK;
}
