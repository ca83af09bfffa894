// A minimal filter graph: holds filters, connects their pins, runs, pauses and
// stops them together, and tells when playback has reached its end.
//
// State changes go downstream-last for Stop (sources first, so nothing is
// delivered into a stopped filter) and downstream-first for Pause and Run (so
// every filter is ready before the sources start). Connection calls made while
// a connection is under way queue their Reconnect until it has finished.
//
// Threads: the graph calls come from one application thread at a time; Notify
// comes from streaming threads; WaitForCompletion from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEvent,
                           public IMediaEventSink {
public:
    CFilterGraph(IUnknown* outer, HRESULT* phr);
    // Stops, disconnects every pin and releases every filter.
    ~CFilterGraph() override;

    // A new graph with one reference on the interface asked for.
    static HRESULT Create(REFIID iid, void** out);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    // IGraphBuilder
    HRESULT Connect(IPin* output, IPin* input) override;
    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG timeoutMs, OAFilterState* state) override;
    // IMediaEvent
    HRESULT WaitForCompletion(LONG timeoutMs, LONG* eventCode) override;
    // IMediaEventSink
    HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;

    // Reconnections carried out so far (a diagnostic for hosts and tests).
    int ReconnectionsDone() const { return m_reconnections; }

private:
    struct Entry {
        IBaseFilter* filter;  // holds a reference
        std::wstring name;
    };

    bool Contains(IBaseFilter* filter) const;
    bool OwnsPin(IPin* pin) const;
    // Filters ordered so that each comes after every filter feeding it.
    std::vector<IBaseFilter*> UpstreamFirst() const;
    // Filters with connected inputs and no outputs: the ones that complete.
    int CountRenderers() const;
    HRESULT ReconnectNow(IPin* pin);
    void RunPendingReconnects();
    void DisconnectAll(IBaseFilter* filter);
    std::wstring UniqueName(LPCWSTR wanted) const;
    void ResetCompletion(int renderers);

    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    int m_connecting = 0;
    std::vector<IPin*> m_pendingReconnects;  // each holds a reference
    int m_reconnections = 0;

    std::mutex m_eventMutex;
    std::condition_variable m_event;
    int m_renderers = 0;
    int m_completed = 0;
    bool m_aborted = false;
};
