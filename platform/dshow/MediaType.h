// Media types: what a pin connection carries. AM_MEDIA_TYPE is the plain record
// that crosses interfaces; CMediaType owns its format block and compares by value.
#pragma once

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/WaveFormat.h"

// {24E00E5C-AE3C-4AF5-B70B-F5FF4428BE47}
inline constexpr GUID MEDIATYPE_Audio = {
    0x24E00E5C, 0xAE3C, 0x4AF5, {0xB7, 0x0B, 0xF5, 0xFF, 0x44, 0x28, 0xBE, 0x47}};
// {12C7F7AC-E67B-4A45-AA18-2470B9A86CB1}
inline constexpr GUID MEDIATYPE_Video = {
    0x12C7F7AC, 0xE67B, 0x4A45, {0xAA, 0x18, 0x24, 0x70, 0xB9, 0xA8, 0x6C, 0xB1}};
// {C6D042F7-D335-46FC-8831-2A5EBA151568}
inline constexpr GUID MEDIASUBTYPE_PCM = {
    0xC6D042F7, 0xD335, 0x46FC, {0x88, 0x31, 0x2A, 0x5E, 0xBA, 0x15, 0x15, 0x68}};
// {CCC71464-27AF-4498-BE0D-14A33EDF0050}
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = {
    0xCCC71464, 0x27AF, 0x4498, {0xBE, 0x0D, 0x14, 0xA3, 0x3E, 0xDF, 0x00, 0x50}};
// {ADD0CC8B-29BE-436A-99EF-352A4CECDE1F}
inline constexpr GUID FORMAT_WaveFormatEx = {
    0xADD0CC8B, 0x29BE, 0x436A, {0x99, 0xEF, 0x35, 0x2A, 0x4C, 0xEC, 0xDE, 0x1F}};
// {22CEBADF-9CBC-4DBF-88AA-24B67DC3AD87}
inline constexpr GUID FORMAT_None = {
    0x22CEBADF, 0x9CBC, 0x4DBF, {0x88, 0xAA, 0x24, 0xB6, 0x7D, 0xC3, 0xAD, 0x87}};

// The format block (pbFormat, cbFormat bytes) is allocated with std::malloc and
// owned by whoever owns the record; FreeMediaType gives it back. pUnk, when set,
// holds a reference.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// Deep copy of source into target (which must hold nothing). E_OUTOFMEMORY leaves
// target without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and the pUnk reference; the record is left empty.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A heap copy for handing out through an interface; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a record made by CreateMediaType, with its format block.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Same major type, subtype, format type and format block (length and bytes).
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(REFGUID majorType);
    CMediaType(const AM_MEDIA_TYPE& other);  // NOLINT: converts like the record it is
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Replaces this type with a copy of other; E_OUTOFMEMORY leaves it empty.
    HRESULT Set(const AM_MEDIA_TYPE& other);
    // Back to the empty type: every GUID null, no format block.
    void Reset();

    bool operator==(const CMediaType& other) const { return MediaTypesEqual(*this, other); }
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    bool IsValid() const { return majortype != GUID_NULL; }
    // A null major type or format type stands for "any".
    bool IsPartiallySpecified() const;
    // True when every part that partial specifies equals ours.
    bool MatchesPartial(const CMediaType* partial) const;

    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetSampleSize(ULONG size);
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    // Copies length bytes as the new format block; false when out of memory.
    bool SetFormat(const BYTE* format, ULONG length);
    // A new format block of length bytes (contents undefined); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
};

// The media type of a wave format: audio, PCM or float subtype by the format tag,
// FORMAT_WaveFormatEx. With setFormat the block is the header and the cbSize
// extension bytes that follow it in memory. type is overwritten, not freed.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* type, BOOL setFormat);
