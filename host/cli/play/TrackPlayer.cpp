#include "host/cli/play/TrackPlayer.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

namespace {

// The refusal of a media sample larger than the filter takes in whole, else none.
std::optional<std::string> sampleTooLarge(const PcmFormat& format, long sampleFrames) {
    const long largest = largestSampleFrames(format.sampleRate);
    if (sampleFrames <= largest) return std::nullopt;
    return "--sample-frames " + std::to_string(sampleFrames) + " is more than a quarter of a second at " +
           std::to_string(format.sampleRate) + " Hz (at most " + std::to_string(largest) +
           " frames there): " + kLargeSampleHarm;
}

// One playback's graph: the source fed by the decoder, the filter and a null renderer.
struct PlaybackGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source;
    IBaseFilter* filter = nullptr;
    ComPtr<IBaseFilter> renderer;

    void removeAll() {
        graph->RemoveFilter(source.Get());
        graph->RemoveFilter(filter);
        graph->RemoveFilter(renderer.Get());
    }
};

// Makes the source and the renderer around `filter`. `hr` says whether they could be.
void makeFilters(PlaybackGraph& g, AudioDecoder& decoder, long sampleFrames, const PlayWatch& watch, bool& stoppedEarly,
                 HRESULT& hr) {
    const PcmFormat& format = decoder.format();
    auto* sourceObject =
        new CPcmSourceFilter(waveFormat(format), std::make_unique<DecoderProvider>(decoder, watch.enough, stoppedEarly),
                             static_cast<LONG>(framesPerSample(format, sampleFrames)), &hr);
    g.source = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(sourceObject));
    if (SUCCEEDED(hr)) sourceObject->UseStreamingThread(keptStreamingThread());
    auto* rendererObject = new CNullRenderer(nullptr, &hr);
    g.renderer = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(rendererObject));
}

// Adds the three filters to the graph and connects them in a row. The failure, with
// its code, else none.
std::optional<std::string> connect(PlaybackGraph& g, HRESULT& hr) {
    if (FAILED(hr = g.graph->AddFilter(g.source.Get(), L"Source")) ||
        FAILED(hr = g.graph->AddFilter(g.filter, L"Kadrel")) ||
        FAILED(hr = g.graph->AddFilter(g.renderer.Get(), L"Renderer")))
        return "cannot build the playback graph";
    ComPtr<IPin> sourceOut = findPin(g.source.Get(), L"Output");
    ComPtr<IPin> filterIn = findPin(g.filter, L"Input");
    ComPtr<IPin> filterOut = findPin(g.filter, L"Output");
    ComPtr<IPin> rendererIn = findPin(g.renderer.Get(), L"In");
    if (!sourceOut || !filterIn || !filterOut || !rendererIn) {
        hr = E_UNEXPECTED;
        return "a filter lacks a pin";
    }
    if (FAILED(hr = g.graph->Connect(sourceOut.Get(), filterIn.Get())))
        return "the filter does not accept the track's format";
    if (FAILED(hr = g.graph->Connect(filterOut.Get(), rendererIn.Get()))) return "cannot connect the filter's output";
    return std::nullopt;
}

// Plays the connected graph until the stream ends, then stops it. The failure to start,
// else none; `hr` and `code` are how the wait for the end came back.
std::optional<std::string> runToEnd(PlaybackGraph& g, HRESULT& hr, LONG& code) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    g.graph.As(IID_IMediaControl, &control);
    g.graph.As(IID_IMediaEvent, &events);
    if (!control || !events) {
        hr = E_NOINTERFACE;
        return "the graph offers no playback control";
    }
    if (FAILED(hr = control->Pause()) || FAILED(hr = control->Run())) {
        control->Stop();
        return "cannot start playback";
    }
    hr = events->WaitForCompletion(static_cast<LONG>(INFINITE), &code);
    control->Stop();
    return std::nullopt;
}

}  // namespace

PlayResult playTrack(IBaseFilter* filter, AudioDecoder& decoder, long sampleFrames, const PlayWatch& watch) {
    PlayResult result;
    if (auto why = sampleTooLarge(decoder.format(), sampleFrames)) {
        result.error = *why;
        return result;
    }
    PlaybackGraph g;
    g.filter = filter;
    HRESULT hr = CFilterGraph::Create(IID_IGraphBuilder, g.graph.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
        result.error = "cannot create a filter graph (" + hex(hr) + ")";
        return result;
    }
    bool stoppedEarly = false;  // written on the streaming thread, read after it has ended
    makeFilters(g, decoder, sampleFrames, watch, stoppedEarly, hr);
    LONG code = 0;
    std::optional<std::string> why = connect(g, hr);
    if (!why) why = runToEnd(g, hr, code);
    g.removeAll();
    if (why) {
        result.error = *why + " (" + hex(hr) + ")";
        return result;
    }
    result.stoppedEarly = stoppedEarly;
    result.audioSeconds = static_cast<double>(decoder.framesDelivered()) / decoder.format().sampleRate;
    if (FAILED(hr) || code != EC_COMPLETE) {
        result.error = decoder.error() ? "decoding failed: " + *decoder.error() : "playback ended with an error";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace kadrel
