// A transform filter that works on each sample in its own buffer: the output
// carries the input's type, and a sample that arrives is handed to Transform
// and then delivered downstream as it is. Both connections share one allocator
// where the neighbours allow it; otherwise each sample is first copied into a
// buffer of the downstream allocator.
//
// Type rules: the input takes a type that passes CheckInputType and that the
// downstream pin accepts (when the output is connected); the output takes a type
// that passes CheckInputType and that the upstream pin accepts.
#pragma once

#include "platform/dshow/TransformFilter.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                          LPCWSTR name);

    // The downstream allocator while the output is connected, else our own.
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    // Also offers the upstream allocator to downstream, so both share it.
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    // While the output is connected: its type, which suits both neighbours.
    HRESULT GetMediaType(int position, CMediaType* type) override;

private:
    CTransInPlaceFilter* const m_inPlace;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                           LPCWSTR name);

    HRESULT CheckMediaType(const CMediaType* type) override;
    // The input's type, the one type an in-place output can offer.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // The upstream allocator when downstream takes it, else the base's choice.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    // Switches to an allocator the downstream pin has already been told of.
    void UseAllocator(IMemAllocator* allocator);

private:
    CTransInPlaceFilter* const m_inPlace;
};

class CTransInPlaceFilter : public CTransformFilter {
public:
    // modifiesData: Transform writes into the buffer, so a read-only upstream
    // allocator forces a copy. *phr receives E_OUTOFMEMORY when the pins cannot be made.
    CTransInPlaceFilter(const char* objectName, IUnknown* outer, REFCLSID classId, HRESULT* phr,
                        bool modifiesData = true);

    // [streaming thread, receive lock held] Works on one sample. S_OK delivers it
    // downstream; S_FALSE drops it; a failure is returned upstream.
    virtual HRESULT Transform(IMediaSample* sample) = 0;

    // Any output type suits any input type: they are the same type.
    HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
    // Never asked: the output offers the input's type itself. E_UNEXPECTED.
    HRESULT GetMediaType(int position, CMediaType* type) override;
    // Used only when the allocators differ: the same buffers as upstream has.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // [streaming thread] Transform, then delivery in the same buffer.
    HRESULT Receive(IMediaSample* sample) override;

    bool ModifiesData() const { return m_modifiesData; }

protected:
    // Both connections draw from one allocator.
    bool UsingDifferentAllocators() const;
    // A buffer of the downstream allocator holding a copy of source; null on failure.
    IMediaSample* Copy(IMediaSample* source);

    const bool m_modifiesData;
};
