#include "filter/TempoFilter.h"

#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "beat/BeatTrackerNode.h"
#include "contract/TempoRounding.h"
#include "filter/PcmWidening.h"
#include "graph/GraphLock.h"

namespace {

// The wave format header of a type, when the type carries one.
bool ReadWaveHeader(const AM_MEDIA_TYPE& type, WAVEFORMATEX* header) {
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
        type.cbFormat < WAVEFORMAT_HEADER_BYTES) {
        return false;
    }
    *header = WAVEFORMATEX{};
    std::memcpy(header, type.pbFormat, WAVEFORMAT_HEADER_BYTES);
    return true;
}

}  // namespace

TempoFilter::TempoFilter(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, outer, CLSID_KadrelTempoFilter, phr, true) {}

TempoFilter::~TempoFilter() { teardown(); }

HRESULT TempoFilter::CheckInputType(const CMediaType* type) {
    if (type == nullptr || type->majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX header{};
    if (!ReadWaveHeader(*type, &header)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (header.wFormatTag != WAVE_FORMAT_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    if (header.wBitsPerSample != 8 && header.wBitsPerSample != 16) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TempoFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
    if (type == nullptr) return S_OK;
    WAVEFORMATEX header{};
    if (ReadWaveHeader(*type, &header)) {
        channels = header.nChannels;
        sampleRate = header.nSamplesPerSec;
        bitsPerSample = header.wBitsPerSample;
        // The header's own block alignment is not trusted.
        blockAlign = channels * bitsPerSample / 8;
    }
    CTransInPlaceFilter::SetMediaType(direction, type);
    if (!m_pInput->IsConnected() || !m_pOutput->IsConnected() || GetFilterGraph() == nullptr) {
        return S_OK;
    }
    FILTER_INFO info{};
    if (FAILED(QueryFilterInfo(&info)) || info.pGraph == nullptr) return S_OK;
    // The type passes through unchanged, so the input must carry the output's
    // type too; the result of the request does not matter here.
    if (direction == PINDIR_OUTPUT && inputTypeDiffers(type)) info.pGraph->Reconnect(m_pInput);
    info.pGraph->Release();
    return S_OK;
}

bool TempoFilter::inputTypeDiffers(const CMediaType* type) const {
    return !MediaTypesEqual(*type, m_pInput->CurrentMediaType());
}

HRESULT TempoFilter::StartStreaming() { return buildChain(); }

HRESULT TempoFilter::StopStreaming() {
    CTransInPlaceFilter::StopStreaming();
    return S_OK;
}

HRESULT TempoFilter::buildChain() {
    destroyChain();
    if (!holdsGraphUse) {
        retainGraphResources();
        holdsGraphUse = true;
    }
    try {
        buildNodes();
    } catch (const std::exception&) {
        // Out of memory while building: no chain, and no use held for one.
        destroyChain();
        holdsGraphUse = false;
        releaseGraphResources();
        return E_OUTOFMEMORY;
    }
    settled = 0;
    stopped = 0;
    return S_OK;
}

void TempoFilter::buildNodes() {
    TempoChain chain = BuildTempoChain();
    BeatTrackerNode* tracker = chain.plugin->trackerChild.get();
    {
        GraphLockHolder hold;
        plugin = std::move(chain.plugin);
        adapter = std::move(chain.adapter);
        // The tracker tells the filter every estimate, so that other threads can
        // learn the tempo without touching the chain.
        tracker->setEstimateObserver(
            [this](const EstimateReport& report) { publishEstimate(report); });
    }
    resultTaken = 0;
    std::lock_guard<std::mutex> published(m_progressLock);
    m_publishedTempo = tracker->tempo();
    m_publishedConfidence = tracker->confidence();
    m_publishedThreshold = tracker->confidenceThreshold;
}

void TempoFilter::destroyChain() {
    // The container first: it unlinks "Input" from the adapter, so the adapter
    // goes with no links left.
    TempoChain chain;
    {
        GraphLockHolder hold;
        chain.plugin = std::move(plugin);
        chain.adapter = std::move(adapter);
    }
    chain.reset();
}

void TempoFilter::publishEstimate(const EstimateReport& report) {
    {
        std::lock_guard<std::mutex> published(m_progressLock);
        m_publishedTempo = report.tempo;
        m_publishedConfidence = report.confidence;
    }
    std::lock_guard<std::mutex> hold(m_observerLock);
    if (m_observer == nullptr) return;
    KadrelEstimate estimate{};
    estimate.framesProcessed = report.framesProcessed;
    const BeatTrackerNode* tracker = plugin ? plugin->trackerChild.get() : nullptr;
    if (tracker != nullptr && tracker->sampleRate > 0)
        estimate.audioSeconds =
            static_cast<double>(report.framesProcessed) * tracker->hopSize / tracker->sampleRate;
    estimate.tempo = report.tempo;
    estimate.confidence = report.confidence;
    estimate.settled = report.settled ? 1 : 0;
    for (std::size_t i = 0; i < report.candidateCount; ++i) {
        const float slot = report.candidates[i].bpm - KadrelLowestCandidateBpm;
        if (slot >= 0.0f && slot < static_cast<float>(KadrelCandidateCount))
            estimate.scores[static_cast<std::size_t>(slot)] = report.candidates[i].score;
    }
    m_observer->OnEstimate(estimate);
}

KadrelProgress TempoFilter::progress() const {
    KadrelProgress now{};
    float tempo = 0.0f;
    {
        std::lock_guard<std::mutex> published(m_progressLock);
        tempo = m_publishedTempo;
        now.confidence = m_publishedConfidence;
        now.settleThreshold = m_publishedThreshold;
    }
    now.settled = settled.load() != 0 ? 1 : 0;
    // What takeTempoForCommit would give, as the commit stores it.
    const bool taken = resultTaken.load() != 0;
    now.commitTempo = (now.settled != 0 && !taken && tempo != 0.0f) ? StoredTempo(tempo) : -1.0;
    return now;
}

void TempoFilter::setEstimateObserver(IKadrelEstimateObserver* observer) {
    std::lock_guard<std::mutex> hold(m_observerLock);
    m_observer = observer;
}

void TempoFilter::teardown() {
    // A sample handler in progress finishes first; later ones find no chain.
    CAutoLock receive(&m_csReceive);
    destroyChain();
    if (holdsGraphUse) {
        holdsGraphUse = false;
        releaseGraphResources();
    }
}

bool TempoFilter::hasChain() const {
    GraphLockHolder hold;
    return plugin != nullptr;
}

float TempoFilter::takeTempoForCommit() {
    GraphLockHolder hold;
    float tempo = -1.0f;
    if (resultTaken.load() != 0) return tempo;
    if (settled.load() != 0 && plugin && plugin->trackerChild)
        tempo = plugin->trackerChild->tempo();
    resultTaken = 1;
    if (plugin && plugin->childrenWired != 0) {
        plugin->childrenWired = 0;
        plugin->inputChild->disconnect(0, plugin->analysisChild.get(), 0);
    }
    if (tempo == 0.0f) tempo = -1.0f;
    return tempo;
}

HRESULT TempoFilter::Transform(IMediaSample* sample) {
    if (stopped.load() != 0 || !plugin || !adapter || sample == nullptr) {
        return S_OK;
    }
    LONG length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (length <= 0 || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    if (length > sample->GetSize()) length = sample->GetSize();
    // Without a whole frame to form (no channels) or a width to widen, nothing
    // is pushed.
    if (blockAlign <= 0 || (bitsPerSample != 8 && bitsPerSample != 16)) return S_OK;
    pushSample(data, length);
    if (plugin->trackerChild->isSettled()) settled = 1;
    if (settled.load() != 0 && resultTaken.load() == 0) stopped = 1;
    return S_OK;
}

void TempoFilter::pushSample(const BYTE* data, LONG length) {
    adapter->setChannelCount(static_cast<std::uint16_t>(channels));
    adapter->setSampleRate(static_cast<float>(sampleRate));
    // A trailing incomplete frame is not used.
    const std::int32_t frames = length / blockAlign;
    const auto count = static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(channels);
    const std::int16_t* pcm16 = nativePcm16(data);
    if (pcm16 == nullptr) {
        if (m_widenedCapacity < count || !m_widened) {
            m_widened.reset(new (std::nothrow) std::int16_t[count]);
            m_widenedCapacity = m_widened ? count : 0;
            if (!m_widened) return;  // out of memory: this sample goes by unanalysed
        }
        const auto used =
            static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(blockAlign);
        if (widenPcm(bitsPerSample, data, used, m_widened.get(), count) == 0 && count != 0) return;
        pcm16 = m_widened.get();
    }
    // The answer is discarded on purpose: the push makes room itself, running
    // the chain until the frames fit.
    adapter->hasRoom(frames);
    adapter->pushPcm16(pcm16, frames);
}

const std::int16_t* TempoFilter::nativePcm16(const BYTE* data) const {
    // Little-endian 16-bit samples are already, on a little-endian machine, the
    // values widening would write: the sample's own buffer is pushed as it is.
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    if (bitsPerSample != 16 || reinterpret_cast<std::uintptr_t>(data) % alignof(std::int16_t) != 0)
        return nullptr;
    return reinterpret_cast<const std::int16_t*>(data);
}
