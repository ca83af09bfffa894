/*
 * Connects an output pin to an input pin, settles the allocator for their samples and passes
 * stream calls along the link. Connect picks a media type and runs AttemptConnection, which checks
 * the peer, stores the type and calls the peer's ReceiveConnection; CompleteConnect then lets an
 * output pin choose the allocator. On failure BreakConnect drops what the derived classes
 * gathered, and ClearConnection drops the peer and the type. The filter calls Active and Inactive
 * on state changes, which commit and decommit the output pin's allocator and open and close the
 * input pin for samples.
 */
#include "platform/dshow/BasePin.h"

#include <cwchar>
#include <new>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/Enumerators.h"
#include "platform/dshow/MemAllocator.h"

HRESULT CreateMemAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    *allocator = nullptr;
    HRESULT hr = S_OK;
    auto* created = new (std::nothrow) CMemAllocator(nullptr, &hr);
    if (created == nullptr) return E_OUTOFMEMORY;
    // The new object's count starts at 0, so this query takes the first reference, and it belongs
    // to the caller.
    return created->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                reinterpret_cast<void**>(allocator));
}

// ---- CBasePin ----

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR name, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr),
      m_filter(filter),
      m_lock(lock),
      m_name(name != nullptr ? name : L""),
      m_direction(direction) {
    // A constructor has no result, so the error goes through phr. Otherwise *phr is not written,
    // so the caller must set it to S_OK beforehand.
    if (phr != nullptr && m_name.size() + 1 > static_cast<std::size_t>(MAX_PIN_NAME)) {
        *phr = VFW_E_NAME_TOO_LONG;
    }
}

CBasePin::~CBasePin() {
    // A pin destroyed while connected gives back its reference on the peer.
    if (m_connected != nullptr) m_connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// A pin has no lifetime of its own: references to it count on the filter, so holding a pin keeps
// its filter alive. Releasing a pin therefore does not delete it through its own count; whoever
// created it must destroy it.
ULONG CBasePin::NonDelegatingAddRef() { return m_filter->AddRef(); }

ULONG CBasePin::NonDelegatingRelease() { return m_filter->Release(); }

bool CBasePin::IsStopped() const { return m_filter->IsStopped(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (receivePin == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    if (m_connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    // Connections change only while the filter is stopped, so the peer and the allocator stay put
    // during streaming.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (type == nullptr) return AgreeMediaType(receivePin, nullptr);
    CMediaType wanted;
    if (FAILED(wanted.Set(*type))) return E_OUTOFMEMORY;
    return AgreeMediaType(receivePin, &wanted);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
    // A complete type gets exactly one attempt. A partial or absent type starts a search through
    // the types both pins offer.
    if (type != nullptr && !type->IsPartiallySpecified())
        return AttemptConnection(receivePin, type);
    // The receiving pin's preferences first, then ours.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (IPin* offering : {receivePin, static_cast<IPin*>(this)}) {
        ComPtr<IEnumMediaTypes> types;
        // A pin that cannot list its types is passed over, and the other pin's list is still
        // tried.
        if (FAILED(offering->EnumMediaTypes(types.ReleaseAndGetAddressOf()))) continue;
        const HRESULT hr = TryMediaTypes(receivePin, type, types.Get());
        if (SUCCEEDED(hr)) return hr;
        // The more telling error survives: if the receiver's types end in VFW_E_TYPE_NOT_ACCEPTED
        // and our own list is empty, the caller sees VFW_E_TYPE_NOT_ACCEPTED.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
    return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* offered = nullptr;
        ULONG fetched = 0;
        // At the end of the list the result is the error of the last attempt, or
        // VFW_E_NO_ACCEPTABLE_TYPES when no type reached an attempt.
        if (types->Next(1, &offered, &fetched) != S_OK || fetched != 1) return last;
        CMediaType candidate;
        const HRESULT copied = candidate.Set(*offered);
        // The enumerator's allocation is ours to free. Doing so before the copy is checked covers
        // both outcomes.
        DeleteMediaType(offered);
        if (FAILED(copied)) return copied;
        // With a partial type, only offers that agree with its specified parts are worth an
        // attempt.
        if (partial != nullptr && !candidate.MatchesPartial(partial)) continue;
        const HRESULT hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        last = hr;
    }
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // Needed although nothing is connected yet, because a derived CheckConnect may already
        // hold something, as CBaseOutputPin does with m_inputPin.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    // Only S_OK accepts the type. S_FALSE would pass SUCCEEDED, so it is turned into
    // VFW_E_TYPE_NOT_ACCEPTED; real failures are returned unchanged.
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Connected from here on, so that SetMediaType sees both ends.
    m_connected = receivePin;
    m_connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        // The peer runs its own checks and stores its own copy of the type and its own reference
        // to this pin.
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            // Runs after the peer has accepted, so an output pin negotiates its allocator with an
            // input pin that already knows the type.
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return hr;
            // The peer already considers itself connected and must be undone as well. A failed
            // ReceiveConnection has cleaned up after itself and does not need this.
            receivePin->Disconnect();
        }
    }
    // BreakConnect comes first so that an override can still see the peer and the media type that
    // ClearConnection removes.
    BreakConnect();
    ClearConnection();
    return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    // A connected pin refuses a second peer before any hook runs, so the existing connection is
    // not disturbed.
    if (m_connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType agreed;
    if (FAILED(agreed.Set(*type))) {
        BreakConnect();
        return E_OUTOFMEMORY;
    }
    hr = CheckMediaType(&agreed);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_connected = connector;
    m_connected->AddRef();
    hr = SetMediaType(&agreed);
    // A failure in either step falls through to the cleanup below, which leaves this pin
    // unconnected before the connector gets the error.
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return hr;
    BreakConnect();
    ClearConnection();
    return hr;
}

void CBasePin::ClearConnection() {
    if (m_connected != nullptr) {
        m_connected->Release();
        m_connected = nullptr;
    }
    m_mt.Reset();
}

HRESULT CBasePin::Disconnect() {
    CAutoLock hold(m_lock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // Only this end is taken down; the peer keeps its side until Disconnect is called on it too.
    // S_FALSE tells that there was nothing to undo.
    if (m_connected == nullptr) return S_FALSE;
    BreakConnect();
    ClearConnection();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    *pin = m_connected;
    // *pin is already null in this case, because it was copied from m_connected.
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    if (m_connected == nullptr) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = m_filter;
    // The caller owns this reference on the filter and must release it.
    m_filter->AddRef();
    info->dir = m_direction;
    // The constructor refused names that do not fit; a longer one reads empty.
    if (m_name.size() + 1 <= static_cast<std::size_t>(MAX_PIN_NAME)) {
        std::wmemcpy(info->achName, m_name.c_str(), m_name.size() + 1);
    } else {
        info->achName[0] = L'\0';
    }
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = m_direction;
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    CMediaType candidate;
    if (FAILED(candidate.Set(*type))) return E_OUTOFMEMORY;
    // Any refusal, even an error code from CheckMediaType, reads as S_FALSE; an error result means
    // that the arguments or the copy failed.
    return CheckMediaType(&candidate) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    std::vector<CMediaType> offered;
    for (int i = 0;; ++i) {
        CMediaType type;
        // VFW_S_NO_MORE_ITEMS is a success code, so the test is against S_OK and not SUCCEEDED. An
        // override must number its types from 0 without gaps and end with another result, or this
        // loop would not stop.
        if (GetMediaType(i, &type) != S_OK) break;
        offered.push_back(type);
    }
    return CEnumMediaTypes::Create(std::move(offered), types);
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_segmentStart = start;
    m_segmentStop = stop;
    m_segmentRate = rate;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION other = PINDIR_INPUT;
    const HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr)) return hr;
    // Two inputs or two outputs cannot be joined; the directions must differ.
    return other == m_direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides must cope with a connection that was never completed, since this also runs after a
// failed CheckConnect or CheckMediaType.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                             HRESULT* phr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_allocator != nullptr) m_allocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    if (m_allocator == nullptr) {
        // Created on first request and kept, so later calls return the same allocator. The member
        // holds one reference and the caller gets another.
        const HRESULT hr = CreateMemAllocator(&m_allocator);
        if (FAILED(hr)) {
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = m_allocator;
    m_allocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (allocator == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    // Added before the old one is released, because both may be the same object. After
    // GetAllocator the pin and the caller hold 2 references; this makes 3, and the release brings
    // it back to 2.
    allocator->AddRef();
    if (m_allocator != nullptr) m_allocator->Release();
    m_allocator = allocator;
    m_readOnly = readOnly;
    return S_OK;
}

HRESULT CBaseInputPin::CheckStreaming() const {
    // Tested before flushing, so an inactive pin reports an error even during a flush. S_FALSE is
    // the milder answer: the sample is dropped, but nothing is wrong.
    if (!m_active.load()) return VFW_E_WRONG_STATE;
    if (m_flushing.load()) return S_FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    // The sample itself is not touched here. An override must go on only when this gives S_OK, as
    // S_FALSE also passes SUCCEEDED.
    return CheckStreaming();
}

HRESULT CBaseInputPin::EndOfStream() { return m_active.load() ? S_OK : VFW_E_WRONG_STATE; }

HRESULT CBaseInputPin::BeginFlush() {
    m_flushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    m_flushing = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_allocator != nullptr) {
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    // Reset so that the next connection does not inherit the read-only flag of this one.
    m_readOnly = 0;
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    // Cleared before the pin opens, so a flush left unfinished in an earlier run does not make
    // CheckStreaming turn samples away.
    m_flushing = false;
    m_active = true;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_active = false;
    return S_OK;
}

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                               HRESULT* phr, LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_allocator != nullptr) m_allocator->Release();
    if (m_inputPin != nullptr) m_inputPin->Release();
}

// Stream calls travel from output to input, so an output pin does not expect to receive them; it
// sends them with the Deliver methods.
HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    // Samples are handed over through IMemInputPin, so a peer without it is unusable whatever the
    // exact error was.
    if (FAILED(hr)) return E_NOINTERFACE;
    // The query's reference is kept in m_inputPin until BreakConnect or the destructor, so an
    // earlier one must be given back before it is replaced.
    if (m_inputPin != nullptr) m_inputPin->Release();
    m_inputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_allocator != nullptr) {
        m_allocator->Decommit();
        m_allocator->Release();
        m_allocator = nullptr;
    }
    if (m_inputPin != nullptr) {
        m_inputPin->Release();
        m_inputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // CheckConnect fills m_inputPin; an override that does not call the base version ends up here.
    if (m_inputPin == nullptr) return E_UNEXPECTED;
    if (m_allocator != nullptr) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
    return DecideAllocator(m_inputPin, &m_allocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES request{};
    // The input pin's allocator is preferred. It is used only if DecideBufferSize can set it up
    // and the input pin then accepts it through NotifyAllocator.
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &request);
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, 0);
        if (SUCCEEDED(hr)) return S_OK;
        (*allocator)->Release();
        *allocator = nullptr;
    }
    hr = CreateMemAllocator(allocator);
    if (FAILED(hr)) return hr;
    // The first DecideBufferSize may have changed the request, so the second attempt with our own
    // allocator starts from zeros again.
    request = ALLOCATOR_PROPERTIES{};
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, 0);
    if (SUCCEEDED(hr)) return S_OK;
    (*allocator)->Release();
    *allocator = nullptr;
    // *allocator is null by now, so after a failure m_allocator does not point to a released
    // object.
    return hr;
}

HRESULT CBaseOutputPin::Active() {
    if (m_allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    // GetBuffer hands out samples only from a committed allocator, so this must come before the
    // first GetDeliveryBuffer.
    return m_allocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (m_allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    // By the IMemAllocator contract this also wakes a thread waiting in GetBuffer, which then gets
    // an error instead of a sample.
    return m_allocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample) {
    if (sample == nullptr) return E_POINTER;
    if (m_allocator == nullptr) {
        *sample = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    return m_allocator->GetBuffer(sample);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (m_inputPin == nullptr) return VFW_E_NOT_CONNECTED;
    // The peer's result is passed on as it is. S_FALSE from a flushing input pin means that the
    // sender should stop, though it is no failure.
    return m_inputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    // End of stream, flushes and segments are IPin calls and go through m_connected, whereas
    // samples go through the IMemInputPin in m_inputPin.
    return m_connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    // Must be paired with DeliverEndFlush; until then a CBaseInputPin answers samples with
    // S_FALSE.
    return m_connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    return m_connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_connected == nullptr) return VFW_E_NOT_CONNECTED;
    return m_connected->NewSegment(start, stop, rate);
}
