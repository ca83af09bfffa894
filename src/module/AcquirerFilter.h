// The filter object the module hands out: the tempo filter together with the host
// maker's two plug-in interfaces, IMetadataAcquirer and IAcquirerStrings, and Kadrel's
// own IKadrelProgress. All three are sub-objects that forward QueryInterface, AddRef
// and Release to the object's controlling unknown, so the object has one identity and
// one reference count and can be aggregated.
//
// The object owns the metadata store reference the commit opens; the commit's
// success and the object's destruction close and release it.
#pragma once

#include <cstdint>

#include "contract/IMetadataStore.h"
#include "contract/KadrelProgress.h"
#include "contract/MetadataAcquirer.h"
#include "filter/TempoFilter.h"
#include "platform/com/ComPtr.h"

class AcquirerFilter final : public TempoFilter {
public:
    // Bytes of the item key buffer, terminator included.
    static constexpr std::size_t ItemKeySize = 260;

    // [host thread] outer: the aggregating object, or null.
    AcquirerFilter(IUnknown* outer, HRESULT* result);
    ~AcquirerFilter() override;

    // The two host interfaces, the progress interface, then the filter's own.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IMetadataAcquirer, [host thread].
    std::int32_t SetProperty(std::int32_t kind, const void* value);
    std::int32_t GetKind(std::int32_t* out);
    std::int32_t CommitMetadata();
    // IAcquirerStrings, [host thread].
    std::int32_t GetDisplayString(std::int32_t kind, char* buffer, std::uint32_t* size);

    // IKadrelProgress, [any thread]: see contract/KadrelProgress.h.
    HRESULT GetProgress(KadrelProgress* out);
    HRESULT SetEstimateObserver(IKadrelEstimateObserver* observer);

    const char* itemKey() const { return m_itemKey; }
    std::uint32_t hostNumber() const { return m_hostNumber; }

private:
    class Acquirer final : public IMetadataAcquirer {
    public:
        explicit Acquirer(AcquirerFilter* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return m_self->GetOwner()->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_self->GetOwner()->AddRef(); }
        ULONG Release() override { return m_self->GetOwner()->Release(); }
        std::int32_t SetProperty(std::int32_t kind, const void* value) override {
            return m_self->SetProperty(kind, value);
        }
        std::int32_t GetKind(std::int32_t* out) override { return m_self->GetKind(out); }
        std::int32_t CommitMetadata() override { return m_self->CommitMetadata(); }

    private:
        AcquirerFilter* const m_self;
    };

    class Strings final : public IAcquirerStrings {
    public:
        explicit Strings(AcquirerFilter* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return m_self->GetOwner()->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_self->GetOwner()->AddRef(); }
        ULONG Release() override { return m_self->GetOwner()->Release(); }
        std::int32_t GetDisplayString(std::int32_t kind, char* buffer,
                                      std::uint32_t* size) override {
            return m_self->GetDisplayString(kind, buffer, size);
        }

    private:
        AcquirerFilter* const m_self;
    };

    class Progress final : public IKadrelProgress {
    public:
        explicit Progress(AcquirerFilter* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return m_self->GetOwner()->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_self->GetOwner()->AddRef(); }
        ULONG Release() override { return m_self->GetOwner()->Release(); }
        HRESULT GetProgress(KadrelProgress* out) override { return m_self->GetProgress(out); }
        HRESULT SetEstimateObserver(IKadrelEstimateObserver* observer) override {
            return m_self->SetEstimateObserver(observer);
        }

    private:
        AcquirerFilter* const m_self;
    };

    Acquirer m_acquirer{this};
    Strings m_strings{this};
    Progress m_progress{this};
    // The metadata store the commit opened, or null; closed before it is released.
    ComPtr<IMetadataStore> m_store;
    char m_itemKey[ItemKeySize] = {};
    std::uint32_t m_hostNumber = 0;
};

// The creation function of the module's one factory row: a new filter object, or
// null with *result = E_OUTOFMEMORY.
CUnknown* CreateTempoFilter(IUnknown* outer, HRESULT* result);
