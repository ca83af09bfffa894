// Object identity and reference counting for COM-style objects: a non-delegating
// unknown, an outer unknown for aggregation, and the process-wide count of live
// objects that lets a module tell whether it may be unloaded.
#pragma once

#include <atomic>

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

// The unknown that owns an object's reference count and interface map. An
// aggregating outer object holds this one; every interface of the inner object
// forwards to the outer (controlling) unknown instead.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of every object of the platform layer: counts live objects process-wide.
// Thread-safe.
class CBaseObject {
public:
    explicit CBaseObject(const char* name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Objects derived from CBaseObject that exist right now, in the whole process.
    static LONG ObjectsActive();
    const char* Name() const { return m_name; }

private:
    const char* m_name;  // a static text or null; for diagnostics only
};

// A reference-counted object that can be aggregated. The count starts at 0: the
// creator takes the first reference through NonDelegatingQueryInterface or
// NonDelegatingAddRef. The object deletes itself when the count returns to 0.
//
// Derived classes expose their interfaces with DECLARE_IUNKNOWN (which forwards
// to GetOwner()) and extend NonDelegatingQueryInterface, ending with the base's.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // outer: the controlling unknown when aggregated, else null.
    CUnknown(const char* name, IUnknown* outer);
    ~CUnknown() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The controlling unknown: the outer object's when aggregated, else our own.
    IUnknown* GetOwner() const { return m_owner; }
    // This object's own non-delegating unknown as an IUnknown, the pointer an
    // aggregating outer keeps and a creator hands out for IID_IUnknown.
    IUnknown* GetNonDelegatingUnknown() { return &m_inner; }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // Presents the non-delegating methods through the IUnknown method table.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CUnknown* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return m_self->NonDelegatingQueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_self->NonDelegatingAddRef(); }
        ULONG Release() override { return m_self->NonDelegatingRelease(); }

    private:
        CUnknown* m_self;
    };

    InnerUnknown m_inner;
    IUnknown* const m_owner;
};

// Hands out an interface pointer with a reference added. E_POINTER for a null out.
HRESULT GetInterface(IUnknown* unknown, void** out);

// Forwards the three IUnknown methods of a derived class to its controlling unknown.
#define DECLARE_IUNKNOWN                                      \
    HRESULT QueryInterface(REFIID iid, void** out) override { \
        return GetOwner()->QueryInterface(iid, out);          \
    }                                                         \
    ULONG AddRef() override { return GetOwner()->AddRef(); }  \
    ULONG Release() override { return GetOwner()->Release(); }
