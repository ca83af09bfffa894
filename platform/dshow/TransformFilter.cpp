/*
 * Ties an input pin and an output pin to one filter object, whose virtual methods a derived class
 * overrides to do the actual work. While connecting, the pins consult the filter as well as their
 * base classes, and the output refuses to connect until the input has a type to derive from. While
 * streaming, samples, end of stream, flushes and new segments enter at the input pin, pass through
 * the filter and leave by the output pin's deliver methods. Stop and Pause take the state lock
 * before the receive lock, and new code that needs both must keep that order.
 */
#include "platform/dshow/TransformFilter.h"

#include <new>

// ---- CTransformInputPin ----

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, filter->StateLock(), phr, name), m_transform(filter) {}

// The filter can veto the connection before the base class runs its own checks; a failure from
// either one ends the attempt.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = m_transform->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The filter's result is not used: it is told of the disconnection but cannot prevent it.
    m_transform->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = m_transform->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    const HRESULT hr = m_transform->CheckInputType(type);
    if (hr != S_OK) return hr;
    CTransformOutputPin* output = m_transform->OutputPin();
    // With the output already connected, a new input type must also convert to the type in use
    // there, so the input can be reconnected without breaking the output.
    if (output != nullptr && output->IsConnected()) {
        return m_transform->CheckTransform(type, &output->CurrentMediaType());
    }
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    // The filter hears of the type only after the base class has accepted it.
    return m_transform->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    // Held until the filter's Receive has returned, which is what lets Stop wait for a sample in
    // progress.
    CAutoLock hold(m_transform->ReceiveLock());
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Any result but S_OK goes back upstream unchanged and the filter does not see the sample.
    if (hr != S_OK) return hr;
    return m_transform->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
    // The same lock as for samples, so the end of stream cannot overtake a sample still being
    // processed.
    CAutoLock hold(m_transform->ReceiveLock());
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_transform->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
    // The receive lock is left alone on purpose: a streaming thread may hold it while blocked
    // downstream, and the flush is what frees that thread.
    CAutoLock hold(m_lock);
    if (!IsConnected() || !m_transform->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The input starts refusing samples before downstream is told to flush, so no old data follows
    // the flush.
    CBaseInputPin::BeginFlush();
    return m_transform->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock hold(m_lock);
    if (!IsConnected() || !m_transform->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The reverse order of BeginFlush: downstream leaves its flush first, so the first new sample
    // does not meet a filter that is still flushing.
    const HRESULT hr = m_transform->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_transform->NewSegment(start, stop, rate);
}

// ---- CTransformOutputPin ----

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, filter->StateLock(), phr, name), m_transform(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* input = m_transform->InputPin();
    // Output types are worked out from the input's type, so the input must be connected first.
    if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_transform->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_transform->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = m_transform->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_transform->InputPin();
    if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    return m_transform->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_transform->InputPin();
    // Without an input type there is nothing to offer, which is reported as an empty list and not
    // as an error.
    if (input == nullptr || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_transform->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return m_transform->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* request) {
    return m_transform->DecideBufferSize(allocator, request);
}

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(const char* objectName, IUnknown* outer, REFCLSID classId)
    : CBaseFilter(objectName, outer, &m_csFilter, classId) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n) {
    // Pins are made on first use, so a derived class can put its own in place beforehand.
    if (m_pInput == nullptr) {
        HRESULT hr = S_OK;
        m_pInput =
            new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, L"Input");
        m_pOutput =
            new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, L"Output");
        if (m_pInput == nullptr || m_pOutput == nullptr) {
            // Keeps both pins or neither; after a failure the pointers are null again and the next
            // call retries.
            delete m_pInput;
            delete m_pOutput;
            m_pInput = nullptr;
            m_pOutput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CTransformFilter::Stop() {
    CAutoLock holdState(&m_csFilter);
    if (m_state.load() == State_Stopped) return S_OK;
    // Without both connections Pause did not call StartStreaming, so there is no StopStreaming to
    // match and only the state is reset.
    if (m_pInput == nullptr || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_state = State_Stopped;
        m_eosDelivered = false;
        return S_OK;
    }
    // No new sample gets past the input pin; then wait for the one in progress.
    m_pInput->Inactive();
    CAutoLock holdReceive(&m_csReceive);
    m_pOutput->Inactive();
    // No Receive is in progress once the receive lock is held, so an override can drop what its
    // transform was using. If it fails, m_state keeps its old value.
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_state = State_Stopped;
        m_eosDelivered = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock holdState(&m_csFilter);
    if (m_state.load() == State_Paused) return S_OK;
    HRESULT hr = S_OK;
    if (m_pInput == nullptr || !m_pInput->IsConnected()) {
        // Nothing can ever arrive: tell downstream so it does not wait for us.
        if (m_pOutput != nullptr && m_pOutput->IsConnected() && !m_eosDelivered) {
            m_pOutput->DeliverEndOfStream();
            // Remembered until Stop, so pausing again after Run does not send a second end of
            // stream.
            m_eosDelivered = true;
        }
        m_state = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_state = State_Paused;
    } else {
        // Going from running to paused skips StartStreaming; only a start from stopped prepares
        // the stream.
        if (m_state.load() == State_Stopped) {
            CAutoLock holdReceive(&m_csReceive);
            hr = StartStreaming();
        }
        // Comes after StartStreaming so that the derived class is ready before the pins become
        // active and samples can arrive. If StartStreaming failed, the pins stay inactive.
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    return hr;
}

// This and the five hooks below accept everything and do nothing, so a derived class overrides
// just those it needs.
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

HRESULT CTransformFilter::StartStreaming() { return S_OK; }

HRESULT CTransformFilter::StopStreaming() { return S_OK; }

HRESULT CTransformFilter::EndOfStream() {
    // An unconnected output is no error: the event ends here and upstream sees success.
    if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
    // A derived class that holds data back must deliver it before calling this, as nothing may
    // follow the end of stream.
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}

// S_FALSE says that the quality message was not handled here.
HRESULT CTransformFilter::AlterQuality(Quality) { return S_FALSE; }
