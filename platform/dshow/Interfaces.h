// The interfaces of the media framework that filters, pins and graphs speak to
// one another. Every method returns a COM result code and never throws.
//
// Threads: connection, state changes and graph calls come from the graph thread
// (the application's); Receive, EndOfStream and the flush calls come from the
// streaming thread of the upstream source.
#pragma once

#include "platform/dshow/DShowTypes.h"
#include "platform/dshow/MediaType.h"

struct IBaseFilter;
struct IFilterGraph;
struct IMemAllocator;

// One buffer of media data travelling downstream.
struct IMediaSample : IUnknown {
    // Start of the buffer; valid while the caller holds the sample.
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    // Capacity of the buffer in bytes.
    virtual LONG GetSize() = 0;
    // Bytes of valid data from the start of the buffer.
    virtual LONG GetActualDataLength() = 0;
    // VFW_E_BUFFER_OVERFLOW when length is negative or exceeds the capacity.
    virtual HRESULT SetActualDataLength(LONG length) = 0;

protected:
    ~IMediaSample() = default;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// A pool of samples shared by an output pin and the input pin it feeds.
struct IMemAllocator : IUnknown {
    // Asks for buffers; actual receives what the allocator will provide.
    // VFW_E_WRONG_STATE while committed or while samples are still out.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* actual) = 0;
    // Makes the buffers available; GetBuffer works only while committed.
    virtual HRESULT Commit() = 0;
    // Stops lending; waiting GetBuffer calls return VFW_E_NOT_COMMITTED.
    virtual HRESULT Decommit() = 0;
    // Lends a sample with one reference, waiting for one to come back if all
    // are out. Releasing the sample returns it.
    virtual HRESULT GetBuffer(IMediaSample** sample) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IEnumMediaTypes : IUnknown {
    // Hands out up to count types made with CreateMediaType (the caller deletes
    // them with DeleteMediaType). S_FALSE when fewer than count remained.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct PIN_INFO {
    IBaseFilter* pFilter;  // holds a reference the caller releases
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// One end of a connection between two filters.
struct IPin : IUnknown {
    // [graph thread] Connects this output pin to receivePin. type may be null or
    // partial (null major or format type): then the types the receiving pin
    // offers are tried, then this pin's, until both ends accept one.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    // [graph thread] Called on an input pin by the output pin connecting to it.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // [graph thread] Breaks this end of the connection only; S_FALSE when not connected.
    virtual HRESULT Disconnect() = 0;
    // The connected pin with a reference added, or VFW_E_NOT_CONNECTED.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // A copy of the connection's type (freed by the caller), or VFW_E_NOT_CONNECTED.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    // S_OK when the pin could carry type now, else S_FALSE.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    // [streaming thread] Called on an input pin: no more data follows.
    virtual HRESULT EndOfStream() = 0;
    // Called on an input pin: discard data until EndFlush.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // [streaming thread] Called on an input pin: the following samples form a new
    // segment from start to stop at the given rate.
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

// The transport side of an input pin: how samples reach it.
struct IMemInputPin : IUnknown {
    // The allocator this pin would like its upstream to use.
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // The allocator the upstream pin will deliver samples from.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    // [streaming thread] Takes one sample; the caller keeps its own reference.
    // S_FALSE: accepted, but send no more until the next start of streaming.
    virtual HRESULT Receive(IMediaSample* sample) = 0;

protected:
    ~IMemInputPin() = default;
};

struct IEnumPins : IUnknown {
    // Hands out up to count pins with a reference each; S_FALSE when fewer remained.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    ~IEnumPins() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* classId) = 0;

protected:
    ~IPersist() = default;
};

// The state machine every filter has.
struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;

protected:
    ~IMediaFilter() = default;
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // holds a reference the caller releases; null outside a graph
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    // The pin with that name (the pin's id is its name), or VFW_E_NOT_FOUND.
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // Called by the graph when the filter is added (graph set) or removed (null).
    // The filter does not hold a reference on the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;

protected:
    ~IBaseFilter() = default;
};

// The graph's side of filter events (end of stream at a renderer, errors).
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

// A set of filters and the connections between their pins.
struct IFilterGraph : IUnknown {
    // Adds a filter with a reference; name may be null (the graph makes one).
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    // The filter added under that name, with a reference, or VFW_E_NOT_FOUND.
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Connects an output pin to an input pin with exactly this type (or any type
    // both accept when type is null). Both filters must be stopped.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    // Breaks the pin's connection and makes it again between the same two pins.
    // A request made while a connection is being made runs when that finishes.
    virtual HRESULT Reconnect(IPin* pin) = 0;
    // Breaks one end of a connection.
    virtual HRESULT Disconnect(IPin* pin) = 0;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    // Connects the two pins with any type both accept.
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;

protected:
    ~IGraphBuilder() = default;
};

// Runs, pauses and stops every filter of a graph together.
struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
    // Waits until every renderer of the running graph has seen end of stream
    // (*eventCode EC_COMPLETE) or a filter has reported EC_ERRORABORT. E_ABORT
    // when timeoutMs (INFINITE waits for ever) passes first.
    virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* eventCode) = 0;

protected:
    ~IMediaEvent() = default;
};

// A quality message from downstream; filters of this system ignore it.
struct Quality {
    int Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};
