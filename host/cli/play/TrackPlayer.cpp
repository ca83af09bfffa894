#include "host/cli/play/TrackPlayer.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/NullRenderer.h"
#include "platform/dshow/PcmSource.h"
#include "platform/dshow/StreamingThread.h"
#include "platform/dshow/WaveFormat.h"

namespace kadrel {

namespace {

// Feeds the source filter from the decoder, whole frames at a time.
class DecoderProvider final : public IPcmProvider {
public:
    DecoderProvider(AudioDecoder& decoder, std::function<bool()> enough, bool& stoppedEarly)
        : decoder_(decoder), enough_(std::move(enough)), stoppedEarly_(stoppedEarly) {}
    long ReadFrames(BYTE* buffer, long maxBytes) override {
        if (enough_ && !decoder_.atEnd() && enough_()) {
            decoder_.stopReading();
            stoppedEarly_ = true;
            return 0;
        }
        const long frameBytes = decoder_.format().blockAlign;
        if (frameBytes <= 0 || maxBytes < frameBytes) return 0;
        const std::size_t frames = decoder_.readFrames(buffer, static_cast<std::size_t>(maxBytes / frameBytes));
        if (frames == 0 && decoder_.error()) return -1;
        return static_cast<long>(frames) * frameBytes;
    }

private:
    AudioDecoder& decoder_;
    std::function<bool()> enough_;
    bool& stoppedEarly_;
};

// The streaming thread this process keeps for the tracks it plays, one after
// another: made with the first track, lent to every track's source. A process
// forked from one that had started it (acquire's workers are forked) makes its
// own, since the parent's thread does not run in the child; the inherited object
// is left alone there (destroying it would wait for that thread). Never
// destroyed: it may still be parked, or lent, when the process ends.
std::shared_ptr<CStreamingThread> keptStreamingThread() {
    static std::mutex mutex;
    static std::shared_ptr<CStreamingThread>* kept = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> hold(mutex);
    if (kept == nullptr || owner != ::getpid()) {
        kept = new std::shared_ptr<CStreamingThread>(std::make_shared<CStreamingThread>());
        owner = ::getpid();
    }
    return *kept;
}

std::string hex(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
    return b;
}

WAVEFORMATEX waveFormat(const PcmFormat& f) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.sampleRate;
    w.wBitsPerSample = f.bitsPerSample;
    w.nBlockAlign = f.blockAlign;
    w.nAvgBytesPerSec = f.sampleRate * f.blockAlign;
    w.cbSize = 0;
    return w;
}

ComPtr<IPin> findPin(IBaseFilter* filter, const wchar_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.ReleaseAndGetAddressOf());
    return pin;
}

}  // namespace

long framesPerSample(const PcmFormat& format, long sampleFrames) {
    if (sampleFrames > 0) return sampleFrames;
    // A tenth of a second, but never more than 65536 frames: a file that claims a
    // rate of gigahertz would otherwise get samples of hundreds of megabytes.
    constexpr long kLargest = kLargestSampleFrames;
    const long tenth = static_cast<long>(format.sampleRate / 10);
    return tenth < 1 ? 1 : (tenth > kLargest ? kLargest : tenth);
}

long largestSampleFrames(std::uint32_t sampleRate) {
    const long quarter = static_cast<long>(sampleRate / kSampleSecondsDivisor);
    return quarter < 1 ? 1 : (quarter > kLargestSampleFrames ? kLargestSampleFrames : quarter);
}

PlayResult playTrack(IBaseFilter* filter, AudioDecoder& decoder, long sampleFrames, const PlayWatch& watch) {
    PlayResult result;
    const PcmFormat& format = decoder.format();
    HRESULT hr = S_OK;
    if (sampleFrames > largestSampleFrames(format.sampleRate)) {
        result.error = "--sample-frames " + std::to_string(sampleFrames) + " is more than a quarter of a second at " +
                       std::to_string(format.sampleRate) + " Hz (at most " +
                       std::to_string(largestSampleFrames(format.sampleRate)) + " frames there): " + kLargeSampleHarm;
        return result;
    }

    ComPtr<IGraphBuilder> graph;
    hr = CFilterGraph::Create(IID_IGraphBuilder, graph.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
        result.error = "cannot create a filter graph (" + hex(hr) + ")";
        return result;
    }
    bool stoppedEarly = false;  // written on the streaming thread, read after it has ended
    auto* sourceObject =
        new CPcmSourceFilter(waveFormat(format), std::make_unique<DecoderProvider>(decoder, watch.enough, stoppedEarly),
                             static_cast<LONG>(framesPerSample(format, sampleFrames)), &hr);
    ComPtr<IBaseFilter> source(static_cast<IBaseFilter*>(sourceObject));
    if (SUCCEEDED(hr)) sourceObject->UseStreamingThread(keptStreamingThread());
    auto* rendererObject = new CNullRenderer(nullptr, &hr);
    ComPtr<IBaseFilter> renderer(static_cast<IBaseFilter*>(rendererObject));

    auto removeAll = [&] {
        graph->RemoveFilter(source.Get());
        graph->RemoveFilter(filter);
        graph->RemoveFilter(renderer.Get());
    };
    auto fail = [&](const std::string& what, HRESULT code) {
        result.error = what + " (" + hex(code) + ")";
        removeAll();
        return result;
    };

    if (FAILED(hr = graph->AddFilter(source.Get(), L"Source")) || FAILED(hr = graph->AddFilter(filter, L"Kadrel")) ||
        FAILED(hr = graph->AddFilter(renderer.Get(), L"Renderer")))
        return fail("cannot build the playback graph", hr);

    ComPtr<IPin> sourceOut = findPin(source.Get(), L"Output");
    ComPtr<IPin> filterIn = findPin(filter, L"Input");
    ComPtr<IPin> filterOut = findPin(filter, L"Output");
    ComPtr<IPin> rendererIn = findPin(renderer.Get(), L"In");
    if (!sourceOut || !filterIn || !filterOut || !rendererIn) return fail("a filter lacks a pin", E_UNEXPECTED);
    if (FAILED(hr = graph->Connect(sourceOut.Get(), filterIn.Get())))
        return fail("the filter does not accept the track's format", hr);
    if (FAILED(hr = graph->Connect(filterOut.Get(), rendererIn.Get())))
        return fail("cannot connect the filter's output", hr);

    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEvent, &events);
    if (!control || !events) return fail("the graph offers no playback control", E_NOINTERFACE);

    if (FAILED(hr = control->Pause()) || FAILED(hr = control->Run())) {
        control->Stop();
        return fail("cannot start playback", hr);
    }
    LONG code = 0;
    hr = events->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
    control->Stop();
    removeAll();

    result.stoppedEarly = stoppedEarly;
    result.audioSeconds = static_cast<double>(decoder.framesDelivered()) / format.sampleRate;
    if (FAILED(hr) || code != EC_COMPLETE) {
        result.error = decoder.error() ? "decoding failed: " + *decoder.error() : "playback ended with an error";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kadrel
