#include "store/TempoCommit.h"

#include <cstdint>
#include <cstring>

#include "contract/NVIntrfc.h"
#include "platform/win/Variant.h"
#include "contract/StoreLocation.h"
#include "contract/TempoRounding.h"

namespace {

// A variant that is cleared on every way out of the commit.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&value); }
    ~ScopedVariant() { VariantClear(&value); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;

    VARIANT value;
};

bool isOpenResult(std::int32_t result) {
    return result == METASTORE_OPENED || result == METASTORE_CREATED ||
           result == METASTORE_SCHEMA_UPGRADED;
}

// A store created through the support library and opened on the database; null when
// either step fails (nothing is kept then).
IMetadataStore* openStore() {
    void* object = nullptr;
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, &object) != 0 ||
        object == nullptr)
        return nullptr;
    auto* store = static_cast<IMetadataStore*>(object);
    char path[StoreFolderSize];
    if (GetDatabasePath(path) != StoreOk || !isOpenResult(store->Open(path, 1))) {
        store->Release();
        return nullptr;
    }
    return store;
}

// Creates the attribute when the store says it is missing; a failed query is passed over,
// since the value write that follows tells whether the attribute is usable.
bool ensureAttribute(IMetadataStore* store, const char* key, const char* name, std::int32_t type) {
    std::int32_t found = 0;
    if (store->HasAttribute(key, &found) != 0 || found != 0) return true;
    return store->AddAttribute(key, name, type, 0) == 0;
}

bool writeValue(IMetadataStore* store, const char* itemKey, const char* key, VARIANT* value) {
    const char* keys[] = {key};
    return store->SetAttributeValues(itemKey, 1, keys, value, 1) == 0;
}

bool writeTempoValue(IMetadataStore* store, const char* itemKey, const char* key, float tempo) {
    ScopedVariant tempoValue;
    tempoValue.value.vt = VT_R8;
    tempoValue.value.dblVal = StoredTempo(tempo);
    if (!writeValue(store, itemKey, key, &tempoValue.value)) return false;
    const char* keys[] = {key};
    VARIANT* slots[] = {&tempoValue.value};
    return store->GetAttributeValues(itemKey, 1, keys, slots) == 0;
}

bool writeAcquireDate(IMetadataStore* store, const char* itemKey, const char* key) {
    ScopedVariant date;
    SYSTEMTIME now;
    GetLocalTime(&now);
    // A clock that cannot be read as a date would store a wrong acquisition date.
    if (SystemTimeToVariantTime(&now, &date.value.date) == 0) return false;
    date.value.vt = VT_DATE;
    return writeValue(store, itemKey, key, &date.value);
}

}  // namespace

int WriteTempo(IMetadataStore** store, const char* itemKey, float tempo) {
    if (store == nullptr) return 0;
    if (*store == nullptr) *store = openStore();
    if (*store == nullptr) return 0;
    IMetadataStore* opened = *store;

    char key[MAX_PATH] = {};
    if (FormatGuidHex(&CLSID_KadrelTempoFilter, key) != StoreOk) return 0;
    if (!ensureAttribute(opened, key, TempoAttributeName, TempoAttributeType)) return 0;
    if (!writeTempoValue(opened, itemKey, key, tempo)) return 0;

    std::memcpy(key, AcquireDateAttributeKey, std::strlen(AcquireDateAttributeKey) + 1);
    if (!ensureAttribute(opened, key, AcquireDateAttributeKey, AcquireDateAttributeType)) return 0;
    return writeAcquireDate(opened, itemKey, key) ? 1 : 0;
}

void ReleaseTempoStore(IMetadataStore** store) {
    if (store == nullptr || *store == nullptr) return;
    (*store)->Close();
    (*store)->Release();
    *store = nullptr;
}
