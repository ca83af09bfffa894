/*
 * Runs the stopped, paused and running states of a filter, looks up its pins and keeps its link to
 * the graph. A state change walks the pins that the derived class supplies through GetPinCount and
 * GetPin, passes over null and unconnected ones, and stores the new state after the walk. Run from
 * stopped goes through Pause, so pins see Active before Run. These calls hold the lock given to
 * the constructor, while GetState and NotifyEvent do not take it. The graph and its event sink are
 * bare pointers that JoinFilterGraph replaces together.
 */
#include "platform/dshow/BaseFilter.h"

#include <cwchar>
#include <vector>

#include "platform/dshow/BasePin.h"
#include "platform/dshow/Enumerators.h"

namespace {

// Copies a name into a fixed buffer; false (and an empty buffer) when it does not fit.
bool CopyName(const std::wstring& name, WCHAR* buffer, std::size_t capacity) {
    // The extra character is the terminator: a capacity of 4 takes names of up to 3 characters.
    if (name.size() + 1 > capacity) {
        buffer[0] = L'\0';
        return false;
    }
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return true;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* objectName, IUnknown* outer, CCritSec* lock, REFCLSID classId)
    : CUnknown(objectName, outer), m_lock(lock), m_classId(classId) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), out);
    if (iid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), out);
    if (iid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetClassID(CLSID* classId) {
    if (classId == nullptr) return E_POINTER;
    *classId = m_classId;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock hold(m_lock);
    HRESULT result = S_OK;
    if (m_state.load() != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Inactive();
            // The walk goes on after a failure so that the remaining pins are deactivated too, and
            // the first error is kept: S_OK, E_FAIL, E_UNEXPECTED gives E_FAIL. The filter counts
            // as stopped either way.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    m_state = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock hold(m_lock);
    // Pausing a running filter only changes the state; its pins are already active.
    if (m_state.load() == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock hold(m_lock);
    m_start = start;
    if (m_state.load() == State_Stopped) {
        // Pause takes m_lock again while it is held here, so the lock must allow the same thread
        // to enter twice.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Run on a running filter records the new start time but does not call the pins again.
    if (m_state.load() != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = m_state.load();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    std::vector<IPin*> list;
    for (int i = 0; i < GetPinCount(); ++i) {
        // Null slots are left out, so positions in the enumerator can differ from GetPin indexes.
        if (CBasePin* pin = GetPin(i)) list.push_back(pin);
    }
    return CEnumPins::Create(std::move(list), pins);
}

HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        // A pin's name serves as its id; with duplicate names the lowest index wins.
        if (candidate != nullptr && candidate->Name() == id) {
            return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    CAutoLock hold(m_lock);
    CopyName(m_name, info->achName, MAX_FILTER_NAME);
    info->pGraph = m_graph;
    // The caller receives its own reference on the graph and must release it.
    if (m_graph != nullptr) m_graph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock hold(m_lock);
    std::wstring newName = name != nullptr ? name : L"";
    // Checked before any member changes, so a refused name leaves the present membership as it
    // was.
    if (newName.size() + 1 > static_cast<std::size_t>(MAX_FILTER_NAME)) return VFW_E_NAME_TOO_LONG;
    m_graph = graph;
    m_sink = nullptr;
    if (graph != nullptr) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(
                graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            // Kept without a reference, like the graph pointer.
            m_sink = sink;
            // Keeping the reference from QueryInterface could tie graph and filter into a cycle,
            // since the graph holds the filter.
            sink->Release();
        }
    }
    m_name = std::move(newName);
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_sink;
    // Also the result when the graph offers no IMediaEventSink. S_FALSE passes SUCCEEDED, so a
    // missing sink is not an error.
    if (sink == nullptr) return S_FALSE;
    return sink->Notify(eventCode, param1, param2);
}
