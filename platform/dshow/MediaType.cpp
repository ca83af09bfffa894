#include "platform/dshow/MediaType.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void ClearRecord(AM_MEDIA_TYPE& type) {
    type.majortype = GUID_NULL;
    type.subtype = GUID_NULL;
    type.bFixedSizeSamples = 1;
    type.bTemporalCompression = 0;
    type.lSampleSize = 1;
    type.formattype = GUID_NULL;
    type.pUnk = nullptr;
    type.cbFormat = 0;
    type.pbFormat = nullptr;
}

}  // namespace

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (target == nullptr || source == nullptr) return E_POINTER;
    *target = *source;
    // A length without a block, or a block with length 0, is copied as no block at all, so the
    // copy's two fields always agree.
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE*>(std::malloc(source->cbFormat));
        if (target->pbFormat == nullptr) {
            // The plain assignment copied pUnk without taking a reference. Clearing it here keeps
            // a later FreeMediaType from releasing one that was never added.
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->cbFormat = 0;
        target->pbFormat = nullptr;
    }
    if (target->pUnk != nullptr) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    std::free(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = new (std::nothrow) AM_MEDIA_TYPE;
    if (type == nullptr) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        delete type;
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    FreeMediaType(*type);
    delete type;
}

// Sample size, the two flags and pUnk play no part, so types that differ only there are equal.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) {
        return false;
    }
    if (a.cbFormat != b.cbFormat) return false;
    if (a.cbFormat == 0) return true;
    // With a nonzero length but a missing block, two records match only if both blocks are
    // missing; memcmp never sees null.
    if (a.pbFormat == nullptr || b.pbFormat == nullptr) return a.pbFormat == b.pbFormat;
    return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

CMediaType::CMediaType() : AM_MEDIA_TYPE() { ClearRecord(*this); }

CMediaType::CMediaType(REFGUID majorType) : CMediaType() { majortype = majorType; }

// Delegating to the default constructor comes first because Set frees the old contents, which must
// be null by then. A failed copy cannot be reported here and leaves the empty type.
CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : CMediaType() { Set(other); }

CMediaType::CMediaType(const CMediaType& other) : CMediaType() { Set(other); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    if (&other != this) Set(other);
    return *this;
}

// The cast picks the record overload. Without this operator the implicit one would copy the
// pointers, and two objects would free the same block.
CMediaType& CMediaType::operator=(const CMediaType& other) {
    return operator=(static_cast<const AM_MEDIA_TYPE&>(other));
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
    if (&other == this) return S_OK;
    Reset();
    const HRESULT hr = CopyMediaType(this, &other);
    if (FAILED(hr)) Reset();
    return hr;
}

// The order matters: ClearRecord overwrites the pointers, so whatever they own has to be released
// before.
void CMediaType::Reset() {
    FreeMediaType(*this);
    ClearRecord(*this);
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
    if (partial->formattype == GUID_NULL) return true;
    if (partial->formattype != formattype) return false;
    if (partial->cbFormat == 0) return true;
    return partial->cbFormat == cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) == 0;
}

// Size 0 stands for samples of varying size: SetSampleSize(0) clears the fixed-size flag,
// SetSampleSize(4) sets it.
void CMediaType::SetSampleSize(ULONG size) {
    lSampleSize = size;
    bFixedSizeSamples = size != 0;
}

// The old block is freed before the copy, so format must not point into it. Length 0 succeeds and
// leaves no block.
bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    BYTE* block = AllocFormatBuffer(length);
    if (block == nullptr && length != 0) return false;
    if (length != 0) std::memcpy(block, format, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    ResetFormatBuffer();
    if (length == 0) return nullptr;
    pbFormat = static_cast<BYTE*>(std::malloc(length));
    // The length is set only once the block exists, so a failed allocation leaves the type without
    // a format block and with length 0.
    if (pbFormat != nullptr) cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    std::free(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* type, BOOL setFormat) {
    if (format == nullptr || type == nullptr) return E_POINTER;
    ClearRecord(*type);
    type->majortype = MEDIATYPE_Audio;
    type->subtype =
        format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    type->bFixedSizeSamples = 1;
    // One sample is one block of the wave format, for example 4 bytes for 16-bit stereo PCM.
    type->lSampleSize = format->nBlockAlign;
    type->formattype = FORMAT_WaveFormatEx;
    if (!setFormat) return S_OK;
    // The caller's memory must really hold cbSize bytes behind the header, since they are read
    // along with it.
    const ULONG length = static_cast<ULONG>(sizeof(WAVEFORMATEX)) + format->cbSize;
    type->pbFormat = static_cast<BYTE*>(std::malloc(length));
    if (type->pbFormat == nullptr) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, format, length);
    type->cbFormat = length;
    return S_OK;
}
