// A filter with one input and one output pin that turns each input sample into
// an output sample. Derived classes say which types they take and what they do
// with a sample; the base runs connection, state changes and the two locks.
//
// Locks: the state lock (m_csFilter) serializes connection and state changes;
// the receive lock (m_csReceive) is held around each sample and end of stream on
// the streaming thread. Pause from stopped and Stop take both, in that order,
// around StartStreaming and StopStreaming, so streaming never overlaps them.
#pragma once

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                       LPCWSTR name);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;

    // [streaming thread] Under the receive lock: the streaming check, then the filter's Receive.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

protected:
    CTransformFilter* const m_transform;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                        LPCWSTR name);

    // The output can connect only once the input is connected.
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

protected:
    CTransformFilter* const m_transform;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID classId);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    // Pin 0 is "Input", pin 1 "Output"; made on first use unless a derived
    // constructor made its own.
    CBasePin* GetPin(int n) override;

    // [graph thread] StopStreaming after the pins are inactive, under both locks.
    HRESULT Stop() override;
    // [graph thread] From stopped with both pins connected: StartStreaming under
    // both locks, then the pins become active. With no input connection the
    // output is sent end of stream instead.
    HRESULT Pause() override;

    // [graph thread] S_OK when the input pin may carry this type.
    virtual HRESULT CheckInputType(const CMediaType* input) = 0;
    // [graph thread] S_OK when the output type suits the input type.
    virtual HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) = 0;
    // [graph thread] Sizes the output allocator.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // [graph thread] The position-th output type offered.
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    // [graph thread] A pin's type has been agreed. The base does nothing.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
    // [graph thread, state and receive locks held] The base does nothing.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // [streaming thread, receive lock held] One input sample.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    // [streaming thread] Passed downstream.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // A quality message from downstream: S_FALSE, not handled here.
    virtual HRESULT AlterQuality(Quality quality);

    CCritSec* ReceiveLock() { return &m_csReceive; }
    CTransformInputPin* InputPin() const { return m_pInput; }
    CTransformOutputPin* OutputPin() const { return m_pOutput; }

protected:
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;    // owned
    CTransformOutputPin* m_pOutput = nullptr;  // owned
    bool m_eosDelivered = false;
};
