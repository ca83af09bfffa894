/*
 * Holds a set of filters, connects their pins and changes their state together. Pause and Run walk
 * the filters from the renderers back to the sources, Stop from the sources down, both using the
 * order UpstreamFirst works out. Filters report through Notify, which updates the counters
 * WaitForCompletion waits on. m_lock guards the filters, connections and state, and is recursive
 * because Run calls Pause and a pin may call Reconnect while it is being connected. m_eventMutex
 * guards only the completion counters, so Notify does not have to wait for a graph call to finish.
 */
#include "platform/dshow/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "platform/com/ComPtr.h"

namespace {

// Calls visit(pin, direction) for every pin of a filter.
template <typename Visit>
void ForEachPin(IBaseFilter* filter, Visit visit) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf()))) return;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1) return;
        // Takes over the reference Next added, so it is dropped after the visit; a visitor that
        // wants to keep the pin must add its own.
        ComPtr<IPin> held = ComPtr<IPin>::Attach(pin);
        PIN_DIRECTION direction = PINDIR_INPUT;
        held->QueryDirection(&direction);
        visit(held.Get(), direction);
    }
}

// The filter a pin belongs to, with a reference.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    // QueryPinInfo hands out pFilter with a reference, which the returned pointer takes over and
    // later releases.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// The filter on the other end of a pin's connection, or none.
ComPtr<IBaseFilter> PeerFilterOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return {};
    return OwnerOf(peer.Get());
}

// Compares two interface pointers by object identity.
bool SameObject(IUnknown* a, IUnknown* b) {
    // COM guarantees one fixed IUnknown pointer per object, while its other interface pointers may
    // differ from each other. Comparing a and b directly could therefore miss a match. A failed
    // query counts as different.
    ComPtr<IUnknown> ia;
    ComPtr<IUnknown> ib;
    if (FAILED(a->QueryInterface(IID_IUnknown, ia.ReleaseAndGetVoidAddress()))) return false;
    if (FAILED(b->QueryInterface(IID_IUnknown, ib.ReleaseAndGetVoidAddress()))) return false;
    return ia.Get() == ib.Get();
}

// Limits one run of the queue, because a reconnection can itself ask for another and two pins
// could keep that going without end.
constexpr int MaxReconnectRounds = 16;

}  // namespace

CFilterGraph::CFilterGraph(IUnknown* outer, HRESULT* phr) : CUnknown("CFilterGraph", outer) {
    if (phr != nullptr) *phr = S_OK;
}

CFilterGraph::~CFilterGraph() {
    Stop();
    for (IPin* pin : m_pendingReconnects) pin->Release();
    m_pendingReconnects.clear();
    // Breaks all connections before any filter is released, since disconnecting one filter also
    // calls pins of its neighbours.
    for (Entry& entry : m_filters) DisconnectAll(entry.filter);
    for (Entry& entry : m_filters) {
        // A filter that someone else still references outlives the graph, so it is told that it no
        // longer belongs to one.
        entry.filter->JoinFilterGraph(nullptr, nullptr);
        entry.filter->Release();
    }
}

HRESULT CFilterGraph::Create(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    auto* graph = new (std::nothrow) CFilterGraph(nullptr, &hr);
    if (graph == nullptr) return E_OUTOFMEMORY;
    // Keeps the object alive during the query. If the query fails, the release below drops the
    // last reference and destroys the graph; if it succeeds, the caller's reference remains.
    graph->NonDelegatingAddRef();
    hr = graph->NonDelegatingQueryInterface(iid, out);
    graph->NonDelegatingRelease();
    return hr;
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), out);
    if (iid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), out);
    if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), out);
    if (iid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), out);
    if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CFilterGraph::Contains(IBaseFilter* filter) const {
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [&](const Entry& e) { return SameObject(e.filter, filter); });
}

bool CFilterGraph::OwnsPin(IPin* pin) const {
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Contains(owner.Get());
}

std::wstring CFilterGraph::UniqueName(LPCWSTR wanted) const {
    // A null or empty name becomes "Filter". Adding three unnamed filters to an empty graph gives
    // "Filter", "Filter 1" and "Filter 2".
    const std::wstring base = wanted != nullptr && wanted[0] != L'\0' ? wanted : L"Filter";
    auto taken = [&](const std::wstring& name) {
        return std::any_of(m_filters.begin(), m_filters.end(),
                           [&](const Entry& e) { return e.name == name; });
    };
    if (!taken(base)) return base;
    for (int n = 1;; ++n) {
        std::wstring candidate = base + L" " + std::to_wstring(n);
        if (!taken(candidate)) return candidate;
    }
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (Contains(filter)) return E_INVALIDARG;
    std::wstring unique = UniqueName(name);
    // Joining comes before the reference and the list entry, so a filter that refuses leaves
    // nothing to undo.
    const HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
    if (FAILED(hr)) return hr;
    filter->AddRef();
    m_filters.push_back(Entry{filter, std::move(unique)});
    return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(),
                           [&](const Entry& e) { return SameObject(e.filter, filter); });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // Erasing destroys the entry but not its reference, which keeps the filter alive until the
    // Release at the end.
    IBaseFilter* held = it->filter;
    m_filters.erase(it);
    held->Stop();
    DisconnectAll(held);
    held->JoinFilterGraph(nullptr, nullptr);
    held->Release();
    return S_OK;
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (name == nullptr || filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const Entry& entry : m_filters) {
        if (entry.name == name) {
            // Names in the graph are unique, so the first match is the only one.
            return GetInterface(entry.filter, reinterpret_cast<void**>(filter));
        }
    }
    *filter = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    if (output == nullptr || input == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!OwnsPin(output) || !OwnsPin(input)) return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION direction = PINDIR_INPUT;
    output->QueryDirection(&direction);
    if (direction != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    // While this count is above zero, a Reconnect made from inside Connect is queued instead of
    // tearing down the connection being built.
    ++m_connecting;
    const HRESULT hr = output->Connect(input, type);
    --m_connecting;
    // Only the outermost call runs the queue, and it does so even when the connection failed.
    if (m_connecting == 0) RunPendingReconnects();
    return hr;
}

HRESULT CFilterGraph::Connect(IPin* output, IPin* input) {
    return ConnectDirect(output, input, nullptr);
}

HRESULT CFilterGraph::Reconnect(IPin* pin) {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!OwnsPin(pin)) return VFW_E_NOT_IN_GRAPH;
    if (m_connecting > 0) {
        // The reference keeps the pin alive until RunPendingReconnects has handled it. S_OK here
        // means queued; the result of the later attempt is not reported to this caller.
        pin->AddRef();
        m_pendingReconnects.push_back(pin);
        return S_OK;
    }
    const HRESULT hr = ReconnectNow(pin);
    RunPendingReconnects();
    return hr;
}

HRESULT CFilterGraph::ReconnectNow(IPin* pin) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    // The request may come from either end, but Connect has to be called on the output pin.
    IPin* output = direction == PINDIR_OUTPUT ? pin : peer.Get();
    IPin* input = direction == PINDIR_OUTPUT ? peer.Get() : pin;
    CMediaType previous;
    AM_MEDIA_TYPE current{};
    // The type must be read before the disconnect, which ends the connection it describes. It is
    // the fallback if renegotiation fails.
    if (SUCCEEDED(output->ConnectionMediaType(&current))) {
        previous.Set(current);
        FreeMediaType(current);
    }
    // Both ends are told, since each pin keeps its own record of the connection.
    output->Disconnect();
    input->Disconnect();
    ++m_connecting;
    HRESULT hr = output->Connect(input, nullptr);
    // When no type suits both ends any more, go back to the one they had.
    if (FAILED(hr) && previous.IsValid()) output->Connect(input, &previous);
    --m_connecting;
    // Counts attempts, including failed ones.
    ++m_reconnections;
    // Still the result of the renegotiation, so the caller sees a failure even if the former type
    // was restored.
    return hr;
}

void CFilterGraph::RunPendingReconnects() {
    // Handles at most 16 pins per call. Any left over stay queued, with their references, for the
    // next run.
    for (int round = 0; round < MaxReconnectRounds && !m_pendingReconnects.empty(); ++round) {
        IPin* pin = m_pendingReconnects.front();
        // Removed before the reconnection, because ReconnectNow can lead to Reconnect adding to
        // this same vector.
        m_pendingReconnects.erase(m_pendingReconnects.begin());
        ReconnectNow(pin);
        pin->Release();
    }
}

HRESULT CFilterGraph::Disconnect(IPin* pin) {
    if (pin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Tells only this end. The other pin needs a call of its own, as DisconnectAll makes.
    return pin->Disconnect();
}

void CFilterGraph::DisconnectAll(IBaseFilter* filter) {
    ForEachPin(filter, [](IPin* pin, PIN_DIRECTION) {
        ComPtr<IPin> peer;
        // The peer goes first, while this pin can still name it; the reference from ConnectedTo
        // keeps it alive during the call.
        if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) peer->Disconnect();
        pin->Disconnect();
    });
}

// Repeatedly takes the first waiting filter whose upstream neighbours are all placed. Filters
// added as renderer, decoder, source come out as source, decoder, renderer. The pointers carry no
// references, so they are good only while the caller holds m_lock and the filters stay in the
// graph.
std::vector<IBaseFilter*> CFilterGraph::UpstreamFirst() const {
    std::vector<IBaseFilter*> ordered;
    std::vector<IBaseFilter*> waiting;
    for (const Entry& entry : m_filters) waiting.push_back(entry.filter);
    auto placed = [&](IBaseFilter* f) {
        return std::any_of(ordered.begin(), ordered.end(),
                           [&](IBaseFilter* o) { return SameObject(o, f); });
    };
    auto ready = [&](IBaseFilter* filter) {
        bool all = true;
        ForEachPin(filter, [&](IPin* pin, PIN_DIRECTION direction) {
            if (direction != PINDIR_INPUT) return;
            ComPtr<IBaseFilter> upstream = PeerFilterOf(pin);
            // A peer outside this graph is ignored, as it would never be placed and would hold its
            // neighbour back.
            if (upstream && Contains(upstream.Get()) && !placed(upstream.Get())) all = false;
        });
        return all;
    };
    while (!waiting.empty()) {
        auto next = std::find_if(waiting.begin(), waiting.end(), ready);
        if (next == waiting.end()) next = waiting.begin();  // a cycle: take any
        ordered.push_back(*next);
        waiting.erase(next);
    }
    return ordered;
}

// A renderer here is a filter with no output pin and at least one connected input. It counts once
// however many inputs it has, so completion expects one EC_COMPLETE from each such filter.
int CFilterGraph::CountRenderers() const {
    int renderers = 0;
    for (const Entry& entry : m_filters) {
        bool hasOutput = false;
        bool hasConnectedInput = false;
        ForEachPin(entry.filter, [&](IPin* pin, PIN_DIRECTION direction) {
            if (direction == PINDIR_OUTPUT) {
                hasOutput = true;
                return;
            }
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer))) {
                hasConnectedInput = true;
                peer->Release();
            }
        });
        if (!hasOutput && hasConnectedInput) ++renderers;
    }
    return renderers;
}

void CFilterGraph::ResetCompletion(int renderers) {
    std::lock_guard<std::mutex> hold(m_eventMutex);
    m_renderers = renderers;
    m_completed = 0;
    m_aborted = false;
}

HRESULT CFilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Running) return S_OK;
    // Filters are always paused before they run. From the stopped state this also resets the
    // completion counters.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    std::vector<IBaseFilter*> order = UpstreamFirst();
    // Reverse order starts the receiving filters before those that feed them.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        hr = (*it)->Run(0);
        // Pause has already set m_state, so after a failure here the graph reports paused, even
        // though some filters may be running.
        if (FAILED(hr)) return hr;
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT CFilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Done before any filter is paused, so an event sent during the loop is not wiped. Pausing a
    // running graph keeps the completions already counted.
    if (m_state == State_Stopped) ResetCompletion(CountRenderers());
    std::vector<IBaseFilter*> order = UpstreamFirst();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const HRESULT hr = (*it)->Pause();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT CFilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    HRESULT result = S_OK;
    // Stops the feeding filters first. A failure does not end the loop: the remaining filters are
    // still stopped and the first error is returned.
    for (IBaseFilter* filter : UpstreamFirst()) {
        const HRESULT hr = filter->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    return result;
}

HRESULT CFilterGraph::GetState(LONG, OAFilterState* state) {
    if (state == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    *state = m_state;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG timeoutMs, LONG* eventCode) {
    if (eventCode == nullptr) return E_POINTER;
    {
        // Held only for the state check. Keeping it during the wait would block Stop and the other
        // graph calls.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_state != State_Running) return VFW_E_WRONG_STATE;
    }
    std::unique_lock<std::mutex> hold(m_eventMutex);
    // With two renderers the first EC_COMPLETE gives 1 >= 2, so the wait goes on until the second.
    // With no renderers 0 >= 0 holds at once and the result is EC_COMPLETE. Events that arrived
    // before the wait count too.
    auto done = [this] { return m_aborted || m_completed >= m_renderers; };
    if (timeoutMs < 0) {
        m_event.wait(hold, done);
    } else if (!m_event.wait_for(hold, std::chrono::milliseconds(timeoutMs), done)) {
        *eventCode = 0;
        return E_ABORT;
    }
    *eventCode = m_aborted ? EC_ERRORABORT : EC_COMPLETE;
    return S_OK;
}

HRESULT CFilterGraph::Notify(LONG eventCode, LONG_PTR, LONG_PTR) {
    {
        // Changing the counters under the mutex keeps a waiter from missing the event between
        // testing the condition and going to sleep. m_lock is not taken, so a filter's thread can
        // report while Stop holds it.
        std::lock_guard<std::mutex> hold(m_eventMutex);
        if (eventCode == EC_COMPLETE) ++m_completed;
        if (eventCode == EC_ERRORABORT) m_aborted = true;
    }
    // Wakes every waiter, as several threads may be waiting for the same completion.
    m_event.notify_all();
    return S_OK;
}
