#include "filter/TempoFilter.h"

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "analysis/AnalysisNode.h"
#include "beat/BeatTrackerNode.h"
#include "filter/PcmWidening.h"
#include "graph/AdapterNode.h"
#include "graph/GraphLock.h"
#include "graph/InputNode.h"
#include "graph/PluginNode.h"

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
    auto container = std::make_unique<PluginNode>("BPMPlugin");
    // From here on the container owns each child it has been given.
    container->inputChild = new InputNode("Input");
    container->analysisChild = new AnalysisNode("Analysis");
    container->trackerChild = new BeatTrackerNode("BeatTracker");
    InputNode* input = container->inputChild;
    AnalysisNode* analysis = container->analysisChild;
    BeatTrackerNode* tracker = container->trackerChild;

    input->parent = container.get();
    input->connect(0, analysis, 0);
    analysis->connect(0, tracker, 0);
    container->childrenWired = 1;

    analysis->setTimeScale(1.0f);
    analysis->setFrameSizeMode(1);
    analysis->setHopMode(3);
    analysis->setMixToMono(1);

    auto entry = std::make_unique<AdapterNode>("Adapter1");
    {
        GraphLockHolder hold;
        plugin = container.release();
        adapter = entry.release();
    }
    adapter->attach(plugin, 0);
    resultTaken = 0;
    tracker->resetHistory();
    tracker->resetTempo();
}

void TempoFilter::destroyChain() {
    // Destroying the container first unlinks "Input" from the adapter, so the
    // adapter goes with no links left.
    if (plugin != nullptr) {
        GraphLockHolder hold;
        delete plugin;
        plugin = nullptr;
    }
    if (adapter != nullptr) {
        GraphLockHolder hold;
        delete adapter;
        adapter = nullptr;
    }
}

void TempoFilter::teardown() {
    if (store != nullptr) {
        store->Close();
        store->Release();
        store = nullptr;
    }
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
    if (settled.load() != 0 && plugin != nullptr && plugin->trackerChild != nullptr) {
        tempo = plugin->trackerChild->tempo();
    }
    resultTaken = 1;
    if (plugin != nullptr && plugin->childrenWired != 0) {
        plugin->childrenWired = 0;
        plugin->inputChild->disconnect(0, plugin->analysisChild, 0);
    }
    if (tempo == 0.0f) tempo = -1.0f;
    return tempo;
}

HRESULT TempoFilter::Transform(IMediaSample* sample) {
    if (stopped.load() != 0 || plugin == nullptr || adapter == nullptr || sample == nullptr) {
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
    std::unique_ptr<std::int16_t[]> buffer(new (std::nothrow) std::int16_t[count]);
    if (!buffer) return;  // out of memory: this sample goes by unanalysed
    const auto used = static_cast<std::uint32_t>(frames) * static_cast<std::uint32_t>(blockAlign);
    if (widenPcm(bitsPerSample, data, used, buffer.get(), count) == 0 && count != 0) return;
    adapter->hasRoom(frames);
    adapter->pushPcm16(buffer.get(), frames);
}
