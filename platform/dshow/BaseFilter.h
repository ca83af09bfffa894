// The base of every filter: identity, the stopped/paused/running state, its pins,
// and membership of a filter graph.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/dshow/CritSec.h"
#include "platform/dshow/Interfaces.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    // lock: the filter's state lock, shared with its pins; it may belong to the
    // derived class (it is not used during construction).
    CBaseFilter(const char* objectName, IUnknown* outer, CCritSec* lock, REFCLSID classId);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IPersist
    HRESULT GetClassID(CLSID* classId) override;
    // IMediaFilter. [graph thread] Pause from stopped activates the connected
    // pins; Stop deactivates them; Run from stopped pauses first.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    // VFW_E_NAME_TOO_LONG for a name that does not fit MAX_FILTER_NAME.
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    virtual int GetPinCount() = 0;
    // The n-th pin (inputs first by convention), or null.
    virtual CBasePin* GetPin(int n) = 0;

    FILTER_STATE State() const { return m_state.load(); }
    bool IsStopped() const { return m_state.load() == State_Stopped; }
    bool IsActive() const { return m_state.load() != State_Stopped; }
    // The graph this filter belongs to, without a reference; null outside a graph.
    IFilterGraph* GetFilterGraph() const { return m_graph; }
    CCritSec* StateLock() const { return m_lock; }

    // [any thread] Sends an event to the graph; S_FALSE outside a graph.
    HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);

protected:
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    CCritSec* const m_lock;
    const CLSID m_classId;
    IFilterGraph* m_graph = nullptr;    // no reference: the graph holds us
    IMediaEventSink* m_sink = nullptr;  // the graph's event sink, no reference
    std::wstring m_name;
    REFERENCE_TIME m_start = 0;
};
