/*
 * Ends a graph with a sink that takes samples of any type, tallies them and can keep their bytes.
 * The input pin lets its base class vet each sample and end of stream, then hands it to the
 * filter, which updates its counters under m_dataMutex. Run and Stop hold m_csFilter and take
 * m_dataMutex inside it; the getters need only the latter. EC_COMPLETE goes out at once while the
 * filter is running, else m_completionPending keeps it for Run.
 */
#include "platform/dshow/NullRenderer.h"

#include <new>

CNullRendererInputPin::CNullRendererInputPin(CNullRenderer* renderer, HRESULT* phr)
    : CBaseInputPin("Null renderer input pin", renderer, renderer->StateLock(), phr, L"In"),
      m_renderer(renderer) {}

HRESULT CNullRendererInputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CNullRendererInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is a success code too, so the test is against S_OK: a sample the base class turned
    // away must not be counted.
    if (hr != S_OK) return hr;
    m_renderer->Record(sample);
    return S_OK;
}

HRESULT CNullRendererInputPin::EndOfStream() {
    const HRESULT hr = CBaseInputPin::EndOfStream();
    if (FAILED(hr)) return hr;
    return m_renderer->OnEndOfStream();
}

CNullRenderer::CNullRenderer(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("CNullRenderer", outer, &m_csFilter, CLSID_NullRenderer) {
    HRESULT hr = S_OK;
    m_pin.reset(new (std::nothrow) CNullRendererInputPin(this, &hr));
    if (!m_pin) hr = E_OUTOFMEMORY;
    if (phr != nullptr) *phr = hr;
}

CNullRenderer::~CNullRenderer() = default;

CBasePin* CNullRenderer::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

HRESULT CNullRenderer::Run(REFERENCE_TIME start) {
    CAutoLock hold(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    bool pending = false;
    {
        // Read only after the base class has changed the state. An end of stream that saw the old
        // state has set the flag under this mutex, and one that sees the new state notifies by
        // itself, so EC_COMPLETE is neither lost nor sent twice.
        std::lock_guard<std::mutex> data(m_dataMutex);
        pending = m_completionPending;
        m_completionPending = false;
    }
    if (pending) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CNullRenderer::Stop() {
    CAutoLock hold(&m_csFilter);
    {
        std::lock_guard<std::mutex> data(m_dataMutex);
        m_completionPending = false;
    }
    return CBaseFilter::Stop();
}

void CNullRenderer::Record(IMediaSample* sample) {
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data))) data = nullptr;
    std::lock_guard<std::mutex> hold(m_dataMutex);
    ++m_samples;
    m_bytes += length;
    // Bytes and address are kept only for a non-empty sample with a readable buffer. With keeping
    // on, samples of 4, 0 and 4 bytes give a count of 3, 8 bytes and 2 addresses.
    if (m_keep && data != nullptr && length > 0) {
        m_data.insert(m_data.end(), data, data + length);
        m_pointers.push_back(data);
    }
}

HRESULT CNullRenderer::OnEndOfStream() {
    bool notifyNow = false;
    {
        std::lock_guard<std::mutex> hold(m_dataMutex);
        ++m_endOfStreams;
        notifyNow = m_state.load() == State_Running;
        if (!notifyNow) m_completionPending = true;
    }
    if (notifyNow) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

void CNullRenderer::SetKeepData(bool keep) {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    m_keep = keep;
}

LONG CNullRenderer::SampleCount() const {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    return m_samples;
}

LONGLONG CNullRenderer::ByteCount() const {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    return m_bytes;
}

LONG CNullRenderer::EndOfStreamCount() const {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    return m_endOfStreams;
}

std::vector<BYTE> CNullRenderer::ReceivedData() const {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    return m_data;
}

std::vector<const BYTE*> CNullRenderer::SamplePointers() const {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    return m_pointers;
}

// Leaves m_keep and m_completionPending as they are, so keeping goes on and a waiting EC_COMPLETE
// is still sent.
void CNullRenderer::ResetCounts() {
    std::lock_guard<std::mutex> hold(m_dataMutex);
    m_samples = 0;
    m_bytes = 0;
    m_endOfStreams = 0;
    m_data.clear();
    m_pointers.clear();
}
