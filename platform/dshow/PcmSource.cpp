/*
 * Pulls audio bytes from a provider and pushes them downstream as samples: the loop takes a buffer
 * from the output pin, has the provider fill it and delivers it. Run, Pause and Stop steer the
 * loop through m_holding and m_stopRequested, which the loop reads under m_threadMutex and waits
 * on through m_wake. The loop can end by itself, at the end of the audio, on an error or when
 * downstream refuses a sample. m_streaming still stays set until StopThread has joined it, so a
 * later Run starts a new loop only after a Stop.
 */
#include "platform/dshow/PcmSource.h"

#include <algorithm>
#include <cstring>
#include <new>

// With 10 bytes held and maxBytes 4, successive calls return 4, 4, 2 and then 0, which DeliverOne
// takes as the end of the audio.
long CMemoryPcmProvider::ReadFrames(BYTE* buffer, long maxBytes) {
    if (maxBytes <= 0) return 0;
    const std::size_t left = m_data.size() - m_position;
    const std::size_t count = std::min(left, static_cast<std::size_t>(maxBytes));
    if (count != 0) std::memcpy(buffer, m_data.data() + m_position, count);
    m_position += count;
    return static_cast<long>(count);
}

// ---- CPcmSourceOutputPin ----

CPcmSourceOutputPin::CPcmSourceOutputPin(CPcmSourceFilter* source, HRESULT* phr)
    : CBaseOutputPin("PCM source output pin", source, source->StateLock(), phr, L"Output"),
      m_source(source) {}

HRESULT CPcmSourceOutputPin::CheckMediaType(const CMediaType* type) {
    return *type == m_source->OfferedType() ? S_OK : S_FALSE;
}

HRESULT CPcmSourceOutputPin::GetMediaType(int position, CMediaType* type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_source->OfferedType());
}

// Raises the request where it is too small: asked for 1 buffer of 1000 bytes with samples of 1764
// bytes, it wants 4 buffers of 1764.
HRESULT CPcmSourceOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES wanted{std::max<LONG>(request->cBuffers, 4),
                                std::max<LONG>(request->cbBuffer, m_source->BytesPerSample()), 1,
                                0};
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed yet grant less than was asked, so the granted size is checked too.
    return actual.cbBuffer < m_source->BytesPerSample() ? E_FAIL : S_OK;
}

// ---- CPcmSourceFilter ----

namespace {

LONG BlockAlignOf(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
        type.cbFormat < WAVEFORMAT_HEADER_BYTES) {
        return 1;
    }
    WAVEFORMATEX header{};
    // Copies just the header into an aligned local; the size check above keeps this read inside
    // the format block.
    std::memcpy(&header, type.pbFormat, WAVEFORMAT_HEADER_BYTES);
    // A block align of 0 would make BytesPerSample 0, and the first read would then look like the
    // end of the audio.
    return header.nBlockAlign != 0 ? header.nBlockAlign : 1;
}

CMediaType TypeOf(const WAVEFORMATEX& format) {
    WAVEFORMATEX header = format;
    header.cbSize = 0;  // the extension bytes are not ours to copy
    AM_MEDIA_TYPE raw{};
    CMediaType type;
    if (SUCCEEDED(CreateAudioMediaType(&header, &raw, 1))) type.Set(raw);
    FreeMediaType(raw);
    return type;
}

}  // namespace

CPcmSourceFilter::CPcmSourceFilter(const AM_MEDIA_TYPE& type,
                                   std::unique_ptr<IPcmProvider> provider, LONG framesPerSample,
                                   HRESULT* phr)
    : CBaseFilter("CPcmSourceFilter", nullptr, &m_csFilter, CLSID_PcmSource),
      m_type(type),
      m_provider(std::move(provider)),
      m_framesPerSample(std::max<LONG>(framesPerSample, 1)),
      m_blockAlign(BlockAlignOf(type)) {
    HRESULT hr = S_OK;
    m_pin.reset(new (std::nothrow) CPcmSourceOutputPin(this, &hr));
    if (!m_pin || !m_provider) hr = m_pin ? E_POINTER : E_OUTOFMEMORY;
    if (phr != nullptr) *phr = hr;
}

CPcmSourceFilter::CPcmSourceFilter(const WAVEFORMATEX& format,
                                   std::unique_ptr<IPcmProvider> provider, LONG framesPerSample,
                                   HRESULT* phr)
    : CPcmSourceFilter(TypeOf(format), std::move(provider), framesPerSample, phr) {}

// The loop uses the pin and the provider, so it must have ended before the members are destroyed.
CPcmSourceFilter::~CPcmSourceFilter() { StopThread(); }

CBasePin* CPcmSourceFilter::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

HRESULT CPcmSourceFilter::Stop() {
    CAutoLock hold(&m_csFilter);
    StopThread();
    return CBaseFilter::Stop();
}

HRESULT CPcmSourceFilter::Pause() {
    CAutoLock hold(&m_csFilter);
    {
        std::lock_guard<std::mutex> thread(m_threadMutex);
        // The loop looks at this flag between samples, so one already being filled or delivered
        // still goes out.
        m_holding = true;
    }
    return CBaseFilter::Pause();
}

HRESULT CPcmSourceFilter::Run(REFERENCE_TIME start) {
    CAutoLock hold(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> thread(m_threadMutex);
        m_holding = false;
    }
    m_wake.notify_all();
    if (!m_streaming && m_pin->IsConnected()) {
        // No loop exists while m_streaming is false, so nothing else reads the flag at this point.
        m_stopRequested = false;
        m_onLent = m_lent && m_lent->Start([this] { StreamingLoop(); });
        if (!m_onLent) m_thread = std::thread([this] { StreamingLoop(); });
        // Set last: if starting a thread throws, StopThread finds nothing to join.
        m_streaming = true;
    }
    return S_OK;
}

void CPcmSourceFilter::UseStreamingThread(std::shared_ptr<CStreamingThread> thread) {
    CAutoLock hold(&m_csFilter);
    // StopThread joins through m_lent, so replacing it during a loop on the old thread would join
    // the wrong one.
    m_lent = std::move(thread);
}

void CPcmSourceFilter::StopThread() {
    if (!m_streaming) return;
    {
        std::lock_guard<std::mutex> thread(m_threadMutex);
        // Must be set before the pin goes inactive, so that the loop takes the failed buffer
        // request for a stop and reports no error.
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // A thread waiting for a free buffer is let go by the decommit.
    m_pin->Inactive();
    if (m_onLent) {
        m_lent->Join();
    } else {
        m_thread.join();
        m_thread = std::thread();
    }
    m_streaming = false;
}

bool CPcmSourceFilter::WaitUntilRunning() {
    std::unique_lock<std::mutex> thread(m_threadMutex);
    // A stop request also ends the wait while paused; otherwise StopThread would wait for ever on
    // a held loop.
    m_wake.wait(thread, [this] { return m_stopRequested || !m_holding; });
    return !m_stopRequested;
}

bool CPcmSourceFilter::StopRequested() {
    std::lock_guard<std::mutex> thread(m_threadMutex);
    return m_stopRequested;
}

void CPcmSourceFilter::StreamingLoop() {
    while (WaitUntilRunning() && DeliverOne()) {
    }
}

bool CPcmSourceFilter::DeliverOne() {
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pin->GetDeliveryBuffer(&sample);
    if (FAILED(hr)) {
        if (!StopRequested()) NotifyEvent(EC_ERRORABORT, hr, 0);
        return false;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const long room = std::min<long>(sample->GetSize(), BytesPerSample());
    const long read = m_provider->ReadFrames(buffer, room);
    if (read <= 0) {
        sample->Release();
        if (read < 0) {
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        } else {
            m_pin->DeliverEndOfStream();
        }
        return false;
    }
    sample->SetActualDataLength(static_cast<LONG>(std::min(read, room)));
    hr = m_pin->Deliver(sample);
    sample->Release();
    if (hr == S_OK) {
        ++m_delivered;
        return true;
    }
    // Downstream refused: because we are stopping, or because it wants no more.
    if (FAILED(hr) && !StopRequested()) NotifyEvent(EC_ERRORABORT, hr, 0);
    // S_FALSE is a success code, so no error was reported above; the stream is closed with a
    // normal end instead.
    if (hr == S_FALSE) m_pin->DeliverEndOfStream();
    return false;
}
