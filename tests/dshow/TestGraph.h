// Pieces the framework tests share: a recording in-place filter and a small
// source → filter → renderer graph.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/NullRenderer.h"
#include "platform/dshow/PcmSource.h"
#include "platform/dshow/TransInPlaceFilter.h"

namespace dshowtest {

// {3F0C8A51-2B6D-4E97-A1C4-7D5E9B20F613}
inline constexpr CLSID CLSID_RecordingFilter = {
    0x3F0C8A51, 0x2B6D, 0x4E97, {0xA1, 0xC4, 0x7D, 0x5E, 0x9B, 0x20, 0xF6, 0x13}};

// Accepts PCM audio of one bit depth, counts the stream lifecycle calls and
// remembers the buffer of every sample it transforms.
class RecordingFilter final : public CTransInPlaceFilter {
public:
    explicit RecordingFilter(HRESULT* phr, WORD bits = 16)
        : CTransInPlaceFilter("RecordingFilter", nullptr, CLSID_RecordingFilter, phr, false), m_bits(bits) {}

    HRESULT CheckInputType(const CMediaType* type) override {
        if (type->majortype != MEDIATYPE_Audio || type->formattype != FORMAT_WaveFormatEx ||
            type->cbFormat < WAVEFORMAT_HEADER_BYTES) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        WAVEFORMATEX header{};
        std::memcpy(&header, type->pbFormat, WAVEFORMAT_HEADER_BYTES);
        return header.wBitsPerSample == m_bits ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType*) override {
        (direction == PINDIR_INPUT ? inputTypesSet : outputTypesSet)++;
        return S_OK;
    }
    HRESULT StartStreaming() override {
        ++starts;
        receiveLockHeldAtStart = !ReceiveLockFree();
        return S_OK;
    }
    HRESULT StopStreaming() override {
        ++stops;
        inputInactiveAtStop = m_pInput->CheckStreaming() == VFW_E_WRONG_STATE;
        return S_OK;
    }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_buffers.push_back(data);
        return dropEverything ? S_FALSE : S_OK;
    }
    std::vector<const BYTE*> Buffers() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_buffers;
    }

    int inputTypesSet = 0;
    int outputTypesSet = 0;
    int starts = 0;
    int stops = 0;
    bool receiveLockHeldAtStart = false;
    bool inputInactiveAtStop = false;
    bool dropEverything = false;

private:
    // Whether another thread could take the receive lock right now.
    bool ReceiveLockFree() {
        bool free = false;
        std::thread probe([&] {
            free = m_csReceive.TryLock();
            if (free) m_csReceive.Unlock();
        });
        probe.join();
        return free;
    }

    const WORD m_bits;
    std::mutex m_mutex;
    std::vector<const BYTE*> m_buffers;
};

inline WAVEFORMATEX Stereo16() { return MakePcmWaveFormat(2, 44100, 16); }

inline CMediaType AudioType(const WAVEFORMATEX& format) {
    AM_MEDIA_TYPE raw{};
    CreateAudioMediaType(&format, &raw, 1);
    CMediaType type(raw);
    FreeMediaType(raw);
    return type;
}

// Counting bytes 0, 1, 2 … so that any reordering or loss shows.
inline std::vector<BYTE> RampBytes(std::size_t count) {
    std::vector<BYTE> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i * 7 + i / 251);
    return bytes;
}

inline IPin* PinOf(CBaseFilter* filter, int n) { return filter->GetPin(n); }

// A source of some bytes, a filter in the middle and a renderer, in one graph.
template <typename Middle>
struct Chain {
    // 16-bit stereo bytes from memory.
    Chain(std::vector<BYTE> audio, LONG framesPerSample, std::unique_ptr<Middle> made)
        : Chain(Stereo16(), std::make_unique<CMemoryPcmProvider>(std::move(audio)), framesPerSample, made.release(),
                L"Middle") {}

    // Any provider and format; the chain takes the first reference on `made`.
    Chain(const WAVEFORMATEX& format, std::unique_ptr<IPcmProvider> provider, LONG framesPerSample, Middle* made,
          LPCWSTR middleName) {
        HRESULT hr = S_OK;
        source = new CPcmSourceFilter(format, std::move(provider), framesPerSample, &hr);
        sourceRef = ComPtr<IBaseFilter>(source);
        EXPECT_EQ(hr, S_OK);
        middle = made;
        middleRef = ComPtr<IBaseFilter>(middle);
        renderer = new CNullRenderer(nullptr, &hr);
        rendererRef = ComPtr<IBaseFilter>(renderer);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(CFilterGraph::Create(IID_IGraphBuilder, graph.ReleaseAndGetVoidAddress()), S_OK);
        EXPECT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        EXPECT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
        EXPECT_EQ(graph->AddFilter(source, L"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(middle, middleName), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer, L"Renderer"), S_OK);
    }
    HRESULT ConnectAll() {
        HRESULT hr = graph->Connect(PinOf(source, 0), PinOf(middle, 0));
        if (FAILED(hr)) return hr;
        return graph->Connect(PinOf(middle, 1), PinOf(renderer, 0));
    }

    CPcmSourceFilter* source = nullptr;
    Middle* middle = nullptr;
    CNullRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> sourceRef, middleRef, rendererRef;
    // Declared last so the graph goes first and breaks the connections.
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
};

}  // namespace dshowtest
