// Pins: the connection end points of a filter. CBasePin agrees media types and
// keeps the connection; CBaseInputPin receives samples; CBaseOutputPin chooses
// the allocator and delivers downstream.
//
// A pin lives inside its filter and shares the filter's reference count: AddRef
// and Release on a pin move the filter's count. Connection calls hold the lock
// the filter gives its pins (the filter's state lock).
#pragma once

#include <atomic>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/dshow/CritSec.h"
#include "platform/dshow/Interfaces.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin {
public:
    // name: the pin's name and id; VFW_E_NAME_TOO_LONG in *phr when it does not
    // fit MAX_PIN_NAME with its terminator.
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             LPCWSTR name, PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // [graph thread] S_OK when this pin can carry the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // [graph thread] The position-th type this pin offers: S_OK, or VFW_S_NO_MORE_ITEMS
    // past the last. The base offers none.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    // [graph thread] Records the agreed type of the connection being made.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // [graph thread] Vets the other pin before any type is tried: the base wants
    // the opposite direction.
    virtual HRESULT CheckConnect(IPin* pin);
    // [graph thread] Undoes CheckConnect and CompleteConnect when a connection
    // fails or is broken.
    virtual HRESULT BreakConnect();
    // [graph thread] The type is agreed at both ends; last step of a connection.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // [graph thread] The filter leaves or enters the stopped state.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);

    bool IsConnected() const { return m_connected != nullptr; }
    // The connected pin without a reference added, or null.
    IPin* GetConnected() const { return m_connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    bool IsStopped() const;
    PIN_DIRECTION Direction() const { return m_direction; }
    const std::wstring& Name() const { return m_name; }

protected:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    // Forgets the connection after BreakConnect.
    void ClearConnection();

    CBaseFilter* const m_filter;
    CCritSec* const m_lock;
    const std::wstring m_name;
    const PIN_DIRECTION m_direction;
    IPin* m_connected = nullptr;  // holds a reference
    CMediaType m_mt;
    REFERENCE_TIME m_segmentStart = 0;
    REFERENCE_TIME m_segmentStop = 0;
    double m_segmentRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                  LPCWSTR name);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    // [streaming thread] The base only checks that the pin may receive now.
    HRESULT Receive(IMediaSample* sample) override;

    // IPin: input pins take the end-of-stream and flush calls.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // S_OK while samples may arrive; S_FALSE while flushing; VFW_E_WRONG_STATE
    // while the filter is stopped.
    HRESULT CheckStreaming() const;
    // The allocator the upstream pin delivers from, without a reference.
    IMemAllocator* PeekAllocator() const { return m_allocator; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsFlushing() const { return m_flushing; }

protected:
    IMemAllocator* m_allocator = nullptr;  // holds a reference
    BOOL m_readOnly = 0;
    std::atomic<bool> m_flushing{false};
    std::atomic<bool> m_active{false};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR name);
    ~CBaseOutputPin() override;

    // Output pins are not told of end of stream or flushes: E_UNEXPECTED.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    // Commit and decommit the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // [graph thread] Chooses the allocator of the connection: the input pin's,
    // else one of our own, sized by DecideBufferSize, and tells the input pin.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    // [graph thread] Sets the allocator's buffer count and size.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

    // [streaming thread] An empty sample from the connection's allocator.
    HRESULT GetDeliveryBuffer(IMediaSample** sample);
    // [streaming thread] Hands a sample to the connected input pin.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* PeekAllocator() const { return m_allocator; }
    IMemInputPin* ConnectedMemInputPin() const { return m_inputPin; }

protected:
    IMemAllocator* m_allocator = nullptr;  // holds a reference
    IMemInputPin* m_inputPin = nullptr;    // holds a reference while connected
};

// A new CMemAllocator with one reference, or E_OUTOFMEMORY.
HRESULT CreateMemAllocator(IMemAllocator** allocator);
