/*
 * Each string is one malloc block: a 4-byte length, the bytes, then a NUL. Callers hold a pointer
 * just past the length, so reading the length or freeing steps back 4 bytes first.
 */
#include "platform/win/Variant.h"

#include <cstdlib>
#include <cstring>

void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = 0;
    v->wReserved2 = 0;
    v->wReserved3 = 0;
    v->payload = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    // Resetting the tag after the free keeps a second clear from freeing the string again.
    VariantInit(v);
    return S_OK;
}

BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) {
    constexpr std::size_t kPrefix = sizeof(std::uint32_t);
    // Keeps prefix, bytes and NUL within 32 bits, so 4294967290 is the longest length accepted.
    if (length > UINT32_MAX - kPrefix - 1) return nullptr;
    auto* block = static_cast<char*>(std::malloc(kPrefix + length + 1));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &length, kPrefix);
    if (bytes != nullptr && length > 0)
        std::memcpy(block + kPrefix, bytes, length);
    else if (length > 0)
        std::memset(block + kPrefix, 0, length);
    block[kPrefix + length] = '\0';
    return block + kPrefix;
}

std::uint32_t SysStringByteLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t length = 0;
    std::memcpy(&length, text - sizeof length, sizeof length);
    return length;
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(text - sizeof(std::uint32_t));
}
