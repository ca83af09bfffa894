/*
 * Lets a transform work in the buffer a sample arrives in, by settling both connections on one
 * media type and, where possible, one allocator. Each pin answers type and allocator questions
 * with the help of the neighbour on the filter's other side, so whichever connection is made or
 * remade later adapts to the one that exists. Receive then compares the allocators of the two
 * pins: if they match and the data may be written, or need not be, Transform gets the arriving
 * sample itself. Otherwise it gets a copy in a buffer from the output pin, and the same sample is
 * delivered after it.
 */
#include "platform/dshow/TransInPlaceFilter.h"

#include <cstring>
#include <new>

#include "platform/com/ComPtr.h"

namespace {

// The downstream pin a connected output pin feeds, without a reference.
IPin* Downstream(CBasePin* output) {
    return output != nullptr && output->IsConnected() ? output->GetConnected() : nullptr;
}

}  // namespace

// ---- CTransInPlaceInputPin ----

CTransInPlaceInputPin::CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter,
                                             HRESULT* phr, LPCWSTR name)
    : CTransformInputPin(objectName, filter, phr, name), m_inPlace(filter) {}

// Handing upstream the allocator of the next filter lets it fill the very buffers that are later
// delivered there, so no copy is needed.
HRESULT CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    CTransformOutputPin* output = m_inPlace->OutputPin();
    if (Downstream(output) != nullptr && output->ConnectedMemInputPin() != nullptr) {
        return output->ConnectedMemInputPin()->GetAllocator(allocator);
    }
    return CTransformInputPin::GetAllocator(allocator);
}

HRESULT CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (allocator == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    const HRESULT hr = CTransformInputPin::NotifyAllocator(allocator, readOnly);
    if (FAILED(hr)) return hr;
    CTransformOutputPin* output = m_inPlace->OutputPin();
    // With no downstream pin yet there is nobody to tell; DecideAllocator offers this allocator
    // when the output connects.
    if (Downstream(output) == nullptr || output->PeekAllocator() == allocator) return S_OK;
    // Keep the two connections on one allocator where downstream agrees; if it
    // does not, samples are copied.
    IMemInputPin* next = output->ConnectedMemInputPin();
    if (next != nullptr && SUCCEEDED(next->NotifyAllocator(allocator, readOnly))) {
        // The output pin must switch together with its peer, or UsingDifferentAllocators would
        // stay true and each sample would be copied. The cast relies on the constructor having
        // made this pin a CTransInPlaceOutputPin.
        static_cast<CTransInPlaceOutputPin*>(output)->UseAllocator(allocator);
    }
    return S_OK;
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* type) {
    const HRESULT hr = m_inPlace->CheckInputType(type);
    if (hr != S_OK) return hr;
    IPin* next = Downstream(m_inPlace->OutputPin());
    if (next == nullptr) return S_OK;
    // Any answer but S_OK counts as a refusal; S_FALSE, though a success code, becomes a failure
    // here.
    return next->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceInputPin::GetMediaType(int position, CMediaType* type) {
    CTransformOutputPin* output = m_inPlace->OutputPin();
    if (position != 0 || Downstream(output) == nullptr) return VFW_S_NO_MORE_ITEMS;
    return type->Set(output->CurrentMediaType());
}

// ---- CTransInPlaceOutputPin ----

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter,
                                               HRESULT* phr, LPCWSTR name)
    : CTransformOutputPin(objectName, filter, phr, name), m_inPlace(filter) {}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_inPlace->InputPin();
    // The input has to be connected first, since the upstream pin is asked below whether it
    // accepts the type.
    if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_inPlace->CheckInputType(type);
    if (hr != S_OK) return hr;
    return input->GetConnected()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_inPlace->InputPin();
    if (position != 0 || input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return type->Set(input->CurrentMediaType());
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    CTransformInputPin* input = m_inPlace->InputPin();
    IMemAllocator* upstream = input != nullptr ? input->PeekAllocator() : nullptr;
    if (upstream != nullptr) {
        // Downstream is told read-only just when it will see upstream's own protected buffers. If
        // upstream is read-only but this filter modifies data, Receive delivers writable copies,
        // so the flag is FALSE.
        const BOOL readOnly = input->IsReadOnly() && !m_inPlace->ModifiesData();
        if (SUCCEEDED(pin->NotifyAllocator(upstream, readOnly))) {
            *allocator = upstream;
            // The caller receives a reference of its own, apart from the one the input pin holds.
            upstream->AddRef();
            return S_OK;
        }
    }
    return CTransformOutputPin::DecideAllocator(pin, allocator);
}

void CTransInPlaceOutputPin::UseAllocator(IMemAllocator* allocator) {
    // AddRef comes before Release so that passing the allocator already in use cannot destroy it.
    allocator->AddRef();
    if (m_allocator != nullptr) m_allocator->Release();
    m_allocator = allocator;
}

// ---- CTransInPlaceFilter ----

CTransInPlaceFilter::CTransInPlaceFilter(const char* objectName, IUnknown* outer, REFCLSID classId,
                                         HRESULT* phr, bool modifiesData)
    : CTransformFilter(objectName, outer, classId), m_modifiesData(modifiesData) {
    HRESULT hr = S_OK;
    // Making the pins here keeps the base class's GetPin from creating plain transform pins, which
    // it does when m_pInput is null.
    m_pInput = new (std::nothrow) CTransInPlaceInputPin("In-place input pin", this, &hr, L"Input");
    m_pOutput =
        new (std::nothrow) CTransInPlaceOutputPin("In-place output pin", this, &hr, L"Output");
    if (m_pInput == nullptr || m_pOutput == nullptr) hr = E_OUTOFMEMORY;
    // Written on failure only, so an error already stored by the caller is not overwritten with
    // S_OK.
    if (phr != nullptr && FAILED(hr)) *phr = hr;
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType*, const CMediaType*) { return S_OK; }

HRESULT CTransInPlaceFilter::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES wanted{1, 1, 1, 0};
    IMemAllocator* upstream = m_pInput != nullptr ? m_pInput->PeekAllocator() : nullptr;
    if (upstream != nullptr) {
        ALLOCATOR_PROPERTIES have{};
        // Zero counts or sizes mean upstream has no usable figures yet, so the minimum of one
        // 1-byte buffer stands.
        if (SUCCEEDED(upstream->GetProperties(&have)) && have.cBuffers > 0 && have.cbBuffer > 0) {
            wanted = have;
        }
    }
    // Takes the larger of each figure: upstream's 4 buffers of 4096 bytes and a request for 8 of
    // 1024 give 8 of 4096.
    if (request->cBuffers > wanted.cBuffers) wanted.cBuffers = request->cBuffers;
    if (request->cbBuffer > wanted.cbBuffer) wanted.cbBuffer = request->cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    // True when the pins hold different allocator objects, which makes Receive copy.
    return m_pInput->PeekAllocator() != m_pOutput->PeekAllocator();
}

// The caller owns the returned sample and must release it; on the failure paths the buffer goes
// back here.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
    IMediaSample* target = nullptr;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&target))) return nullptr;
    const LONG length = source->GetActualDataLength();
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    // A copy that would not hold the whole payload is refused, not cut.
    if (length > target->GetSize() || FAILED(source->GetPointer(&from)) ||
        FAILED(target->GetPointer(&to)) || FAILED(target->SetActualDataLength(length))) {
        target->Release();
        return nullptr;
    }
    if (length > 0) std::memcpy(to, from, static_cast<std::size_t>(length));
    return target;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    CAutoLock hold(&m_csReceive);
    IMediaSample* working = sample;
    // A read-only input alone forces no copy: a filter that does not modify data can pass the
    // shared buffer on.
    if (UsingDifferentAllocators() || (m_modifiesData && m_pInput->IsReadOnly())) {
        working = Copy(sample);
        if (working == nullptr) return E_UNEXPECTED;
    }
    HRESULT hr = Transform(working);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(working);
    } else if (hr == S_FALSE) {
        // S_FALSE returned from Receive would tell upstream to stop sending, so a dropped sample
        // is reported as success.
        hr = S_OK;  // dropped on purpose
    }
    // Gives up the reference from Copy; the arriving sample belongs to the caller and is left
    // alone.
    if (working != sample) working->Release();
    return hr;
}
