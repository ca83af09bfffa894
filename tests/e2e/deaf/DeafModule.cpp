// A module for the whole-program tests: it offers the Kadrel filter's class, but
// its filter passes every sample on without listening to it and has no progress
// interface, as a module of another build might. Its commit stores "no tempo" (-1),
// as the real filter's does for a track that never settled. With it registered,
// acquire cannot learn when to stop and must hear every track out, and analyze has
// no estimates to show.
//
// When KADREL_TEST_GATES names a folder, the filter waits at gates, FIFOs in it that
// exist: "playing-NAME" at its first media sample of the track whose file is named NAME,
// and at the commit "before" ahead of its write and "after" behind it. At each it opens the FIFO and
// reads to its end, so a test that opens the other end knows the commit stands there,
// and lets it go on by closing it: what the test does meanwhile (another command on
// the library) lands exactly before or after the module's write.

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>

#include "contract/KadrelIdentity.h"
#include "contract/MetadataAcquirer.h"
#include "platform/dshow/TransInPlaceFilter.h"
#include "platform/server/FactoryTemplate.h"
#include "store/TempoCommit.h"

#define DEAF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Waits at the gate `name` when the tests set up gates; see above.
void passGate(const std::string& name) {
    const char* folder = std::getenv("KADREL_TEST_GATES");
    if (folder == nullptr) return;
    const int fd = ::open((std::string(folder) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

class DeafFilter final : public CTransInPlaceFilter {
public:
    DeafFilter(IUnknown* outer, HRESULT* result)
        : CTransInPlaceFilter(nullptr, outer, CLSID_KadrelTempoFilter, result, false), m_acquirer(this) {}
    ~DeafFilter() override { ReleaseTempoStore(&m_store); }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IMetadataAcquirer))
            return GetInterface(static_cast<IMetadataAcquirer*>(&m_acquirer), out);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
    }
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT Transform(IMediaSample*) override {
        if (!m_playing) {
            const char* slash = std::strrchr(m_key, '/');
            passGate(std::string("playing-") + (slash != nullptr ? slash + 1 : m_key));
        }
        m_playing = true;
        return S_OK;
    }

private:
    class Acquirer final : public IMetadataAcquirer {
    public:
        explicit Acquirer(DeafFilter* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override { return m_self->GetOwner()->QueryInterface(iid, out); }
        ULONG AddRef() override { return m_self->GetOwner()->AddRef(); }
        ULONG Release() override { return m_self->GetOwner()->Release(); }
        std::int32_t SetProperty(std::int32_t kind, const void* value) override {
            const char* key = static_cast<const char*>(value);
            if (kind != ACQUIRER_PROPERTY_ITEM_KEY || key == nullptr || std::strlen(key) >= sizeof m_self->m_key)
                return 0;
            std::memcpy(m_self->m_key, key, std::strlen(key) + 1);
            return 1;
        }
        std::int32_t GetKind(std::int32_t* out) override {
            *out = 3;
            return 1;
        }
        std::int32_t CommitMetadata() override {
            passGate("before");
            const int stored = WriteTempo(&m_self->m_store, m_self->m_key, -1.0f);
            passGate("after");
            return stored;
        }

    private:
        DeafFilter* m_self;
    };

    Acquirer m_acquirer;
    bool m_playing = false;  // the first sample has come (streaming thread only)
    char m_key[260] = {};
    IMetadataStore* m_store = nullptr;
};

CUnknown* CreateDeafFilter(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) DeafFilter(outer, result);
    if (filter == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
    return filter;
}

__attribute__((constructor)) void moduleAttach() { ServerModuleAttach(reinterpret_cast<const void*>(&moduleAttach)); }
__attribute__((destructor)) void moduleDetach() { ServerModuleDetach(); }

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Deaf Kadrel", &CLSID_KadrelTempoFilter, CreateDeafFilter, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

DEAF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ServerGetClassObject(clsid, iid, out);
}

DEAF_EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }

// Registered by the tests themselves, over the real module's entries.
DEAF_EXPORT HRESULT DllRegisterServer() { return E_NOTIMPL; }
DEAF_EXPORT HRESULT DllUnregisterServer() { return E_NOTIMPL; }
