// Host components made by class identifier. The only one is the metadata store.
#include "host/metastore/MetadataStore.h"
#include "contract/NVIntrfc.h"

NVINTRFC_API tagNVINTRFCRESULT NVCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid,
                                                void** out) {
    if (out == nullptr) return NVINTRFC_INVALID_ARGUMENT;
    *out = nullptr;
    if (clsid != CLSID_MetadataStore) return NVINTRFC_CLASS_NOT_AVAILABLE;
    if (outer != nullptr) return NVINTRFC_INVALID_ARGUMENT;  // the store cannot be aggregated
    if (iid != IID_IMetadataStore) return NVINTRFC_NO_INTERFACE;
    const HRESULT created = CreateMetadataStore(nullptr, iid, out);
    if (SUCCEEDED(created) && *out != nullptr) return NVINTRFC_OK;
    *out = nullptr;
    if (created == E_OUTOFMEMORY) return NVINTRFC_OUT_OF_MEMORY;
    return created == E_NOINTERFACE ? NVINTRFC_NO_INTERFACE : NVINTRFC_FAILED;
}
