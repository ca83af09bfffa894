// Helpers the tempo filter tests share: media types, hand-made media samples,
// synthetic tracks and a source → TempoFilter → renderer graph.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "filter/TempoFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/NullRenderer.h"
#include "platform/dshow/PcmSource.h"
#include "tests/dshow/TestGraph.h"
#include "tests/support/SyntheticAudio.h"

namespace filtertest {

inline CMediaType AudioType(const WAVEFORMATEX& format) {
    AM_MEDIA_TYPE raw{};
    CreateAudioMediaType(&format, &raw, 1);
    CMediaType type(raw);
    FreeMediaType(raw);
    return type;
}

inline CMediaType Pcm(WORD channels, DWORD rate, WORD bits) {
    return AudioType(MakePcmWaveFormat(channels, rate, bits));
}

// Media samples of one allocator, for calling the sample handler directly.
class SampleMaker {
public:
    explicit SampleMaker(LONG bytes) {
        HRESULT hr = S_OK;
        auto* allocator = new CMemAllocator(nullptr, &hr);
        allocator->NonDelegatingQueryInterface(IID_IMemAllocator, m_allocator.ReleaseAndGetVoidAddress());
        ALLOCATOR_PROPERTIES want{2, bytes, 1, 0};
        ALLOCATOR_PROPERTIES got{};
        EXPECT_EQ(m_allocator->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(m_allocator->Commit(), S_OK);
    }
    // A sample holding payload; the rest of its buffer is filled with fill.
    ComPtr<IMediaSample> Make(const std::vector<BYTE>& payload, BYTE fill = 0xA5) {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(m_allocator->GetBuffer(&sample), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memset(data, fill, static_cast<std::size_t>(sample->GetSize()));
        if (!payload.empty()) std::memcpy(data, payload.data(), payload.size());
        EXPECT_EQ(sample->SetActualDataLength(static_cast<LONG>(payload.size())), S_OK);
        return ComPtr<IMediaSample>::Attach(sample);
    }

private:
    ComPtr<IMemAllocator> m_allocator;
};

// A TempoFilter made the way a host makes one, with the caller's reference.
template <typename Filter = TempoFilter>
ComPtr<IBaseFilter> MakeFilter(Filter** filter) {
    HRESULT hr = S_OK;
    *filter = new Filter(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return ComPtr<IBaseFilter>(*filter);
}

// Interleaved 16-bit little-endian bytes of a steady click track.
inline std::vector<BYTE> ClickTrackBytes(double bpm, double seconds, unsigned rate = 44100, unsigned channels = 2) {
    testaudio::TrackShape shape;
    shape.bpm = bpm;
    shape.seconds = seconds;
    shape.sampleRate = rate;
    shape.channels = channels;
    return testaudio::toBytes(testaudio::toPcm16(testaudio::clickTrack(shape)));
}

// Plays a byte buffer over and over, never ending.
class LoopingProvider final : public IPcmProvider {
public:
    explicit LoopingProvider(std::vector<BYTE> loop) : m_loop(std::move(loop)) {}
    long ReadFrames(BYTE* buffer, long maxBytes) override {
        long written = 0;
        while (written < maxBytes) {
            const auto chunk =
                std::min<std::size_t>(static_cast<std::size_t>(maxBytes - written), m_loop.size() - m_position);
            std::memcpy(buffer + written, m_loop.data() + m_position, chunk);
            written += static_cast<long>(chunk);
            m_position = (m_position + chunk) % m_loop.size();
        }
        return written;
    }

private:
    std::vector<BYTE> m_loop;
    std::size_t m_position = 0;
};

// A new filter object, not yet referenced.
template <typename Filter>
Filter* NewFilter() {
    HRESULT hr = S_OK;
    auto* filter = new Filter(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

// PCM source → tempo filter → null renderer, 16-bit stereo at 44.1 kHz, connected.
template <typename Filter = TempoFilter>
struct TempoGraph : dshowtest::Chain<Filter> {
    TempoGraph(std::unique_ptr<IPcmProvider> provider, LONG framesPerSample = 1024)
        : dshowtest::Chain<Filter>(MakePcmWaveFormat(2, 44100, 16), std::move(provider), framesPerSample,
                                   NewFilter<Filter>(), L"Kadrel"),
          filter(this->middle) {
        EXPECT_EQ(this->ConnectAll(), S_OK);
    }
    // Plays to the end; false when it did not end in time.
    bool PlayToEnd(LONG timeoutMs) {
        if (this->control->Run() != S_OK) return false;
        LONG code = 0;
        const bool ended = this->events->WaitForCompletion(timeoutMs, &code) == S_OK && code == EC_COMPLETE;
        this->control->Stop();
        return ended;
    }

    Filter*& filter;  // the tempo filter: the chain's middle
};

}  // namespace filtertest
