#include "module/AcquirerFilter.h"

#include <cstring>
#include <new>

#include "platform/win/Modules.h"
#include "platform/win/Paths.h"
#include "store/TempoCommit.h"

namespace {

constexpr std::size_t kTextBufferSize = 1024;

// Reads display string `id` from the resource module installed beside Kadrel.ax.
// When the module's own path cannot be formed, the lookup goes to Kadrel.ax itself;
// when the resource module cannot be loaded, to the host program's own table.
void loadDisplayText(unsigned id, char (&text)[kTextBufferSize]) {
    char path[MAX_PATH] = {};
    bool havePath = false;
    if (HMODULE self = LoadLibraryA(KadrelModuleFileName)) {
        const DWORD n = GetModuleFileNameA(self, path, sizeof path);
        havePath = n > 0 && n < sizeof path;
        FreeLibrary(self);
    }
    HMODULE resources = nullptr;
    if (havePath && PathRemoveFileSpecA(path) && PathAppendA(path, KadrelResourceFileName)) {
        resources = LoadLibraryA(path);
        LoadStringA(resources, id, text, static_cast<int>(kTextBufferSize));
    } else {
        LoadStringA(GetModuleHandleA(KadrelModuleFileName), id, text,
                    static_cast<int>(kTextBufferSize));
    }
    if (resources != nullptr) FreeLibrary(resources);
}

}  // namespace

AcquirerFilter::AcquirerFilter(IUnknown* outer, HRESULT* result) : TempoFilter(outer, result) {}

AcquirerFilter::~AcquirerFilter() { ReleaseTempoStore(m_store.GetAddressOf()); }

HRESULT AcquirerFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IMetadataAcquirer))
        return GetInterface(static_cast<IMetadataAcquirer*>(&m_acquirer), out);
    if (IsEqualGUID(iid, IID_IAcquirerStrings))
        return GetInterface(static_cast<IAcquirerStrings*>(&m_strings), out);
    if (IsEqualGUID(iid, IID_IKadrelProgress))
        return GetInterface(static_cast<IKadrelProgress*>(&m_progress), out);
    return TempoFilter::NonDelegatingQueryInterface(iid, out);
}

std::int32_t AcquirerFilter::SetProperty(std::int32_t kind, const void* value) {
    if (kind == ACQUIRER_PROPERTY_ITEM_KEY) {
        const char* key = static_cast<const char*>(value);
        // A key that does not fit is refused rather than cut: a shortened key could
        // name another item, and the commit would write the tempo there.
        if (key == nullptr || strnlen(key, ItemKeySize) >= ItemKeySize) {
            m_itemKey[0] = 0;
            return 0;
        }
        std::memcpy(m_itemKey, key, std::strlen(key) + 1);
        return 1;
    }
    if (kind == ACQUIRER_PROPERTY_HOST_NUMBER) {
        if (value == nullptr) return 0;
        std::memcpy(&m_hostNumber, value, sizeof m_hostNumber);
        return m_hostNumber != 0 ? 1 : 0;
    }
    return 0;
}

std::int32_t AcquirerFilter::GetKind(std::int32_t* out) {
    if (out == nullptr) return 0;
    *out = KadrelAcquirerKind;
    return 1;
}

std::int32_t AcquirerFilter::CommitMetadata() {
    if (!hasChain()) return 0;
    const float tempo = takeTempoForCommit();
    if (!WriteTempo(m_store.GetAddressOf(), m_itemKey, tempo)) return 0;
    ReleaseTempoStore(m_store.GetAddressOf());
    teardown();
    return 1;
}

HRESULT AcquirerFilter::GetProgress(KadrelProgress* out) {
    if (out == nullptr) return E_POINTER;
    *out = progress();
    return S_OK;
}

HRESULT AcquirerFilter::SetEstimateObserver(IKadrelEstimateObserver* observer) {
    setEstimateObserver(observer);
    return S_OK;
}

std::int32_t AcquirerFilter::GetDisplayString(std::int32_t kind, char* buffer,
                                              std::uint32_t* size) {
    if (buffer == nullptr || size == nullptr) return 0;
    if (kind != ACQUIRER_STRING_NAME && kind != ACQUIRER_STRING_DESCRIPTION) return 0;
    char text[kTextBufferSize] = {};
    loadDisplayText(kind == ACQUIRER_STRING_NAME ? KadrelNameStringId : KadrelDescriptionStringId,
                    text);
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
    if (*size < length) {
        *size = length;
        return 0;
    }
    // At most the capacity in bytes; a shorter text is followed by zeros to the end
    // of the caller's buffer. A text exactly as long as the buffer has no terminator.
    std::memcpy(buffer, text, length);
    std::memset(buffer + length, 0, *size - length);
    return 1;
}

CUnknown* CreateTempoFilter(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) AcquirerFilter(outer, result);
    if (filter == nullptr && result != nullptr) *result = E_OUTOFMEMORY;
    return filter;
}
