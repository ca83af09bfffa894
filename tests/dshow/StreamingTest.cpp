// State changes and sample flow through source → in-place filter → renderer.
#include <chrono>
#include <thread>

#include "tests/dshow/TestGraph.h"

namespace {

using dshowtest::Chain;
using dshowtest::PinOf;
using dshowtest::RampBytes;
using dshowtest::RecordingFilter;

constexpr LONG FramesPerSample = 1024;
constexpr LONG BytesPerSample = FramesPerSample * 4;  // 16-bit stereo

// Ownership passes to the Chain, which releases the unique_ptr and holds the filter by reference
// count from then on. `chain.middle` is therefore valid only while the chain lives.
std::unique_ptr<RecordingFilter> MakeFilter() {
    HRESULT hr = S_OK;
    auto filter = std::make_unique<RecordingFilter>(&hr);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

// The source has no audio here, so only the state changes matter. Pause from stopped starts
// streaming; Run after Pause, and Pause after Run, must not start it again.
TEST(Streaming, StartStreamingOncePerPauseFromStopped) {
    Chain<RecordingFilter> chain({}, FramesPerSample, MakeFilter());
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    RecordingFilter& filter = *chain.middle;
    struct Step {
        // Each step is a pointer to a member of IMediaControl, so one loop can drive Pause, Run
        // and Stop alike.
        HRESULT (IMediaControl::*call)();
        // Both counts are running totals since the graph was built, not changes per step. The
        // seventh step, Run straight from stopped, raises starts from 1 to 2 without a Pause of
        // its own.
        int starts;
        int stops;
    };
    const Step steps[] = {
        {&IMediaControl::Pause, 1, 0}, {&IMediaControl::Pause, 1, 0}, {&IMediaControl::Run, 1, 0},
        {&IMediaControl::Pause, 1, 0}, {&IMediaControl::Stop, 1, 1},  {&IMediaControl::Stop, 1, 1},
        {&IMediaControl::Run, 2, 1},   {&IMediaControl::Stop, 2, 2},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        ASSERT_EQ((chain.control.Get()->*step.call)(), S_OK);
        EXPECT_EQ(filter.starts, step.starts);
        EXPECT_EQ(filter.stops, step.stops);
    }
    // The filter overwrites both flags at each start or stop, so these checks speak for the last
    // cycle, the one begun by Run.
    EXPECT_TRUE(filter.receiveLockHeldAtStart);
    EXPECT_TRUE(filter.inputInactiveAtStop);
}

TEST(Streaming, NoStartStreamingWithoutBothConnections) {
    Chain<RecordingFilter> chain({}, FramesPerSample, MakeFilter());
    // Only the filter's input is connected. Its output and the renderer stay open, yet Pause and
    // Stop must still succeed.
    ASSERT_EQ(chain.graph->Connect(PinOf(chain.source, 0), PinOf(chain.middle, 0)), S_OK);
    ASSERT_EQ(chain.control->Pause(), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    EXPECT_EQ(chain.middle->starts, 0);
    EXPECT_EQ(chain.middle->stops, 0);
}

TEST(Streaming, SamplesReachTheRendererInTheBufferTheFilterSaw) {
    // Ten whole samples and a short last one.
    const std::vector<BYTE> audio = RampBytes(10 * BytesPerSample + 100);
    // 10 * 4096 + 100 = 41060 bytes: ten samples of 1024 frames, then one of 25 frames, which
    // gives the 11 counted below.
    Chain<RecordingFilter> chain(audio, FramesPerSample, MakeFilter());
    chain.renderer->SetKeepData(true);
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    // The ten seconds are only a limit for a graph that hangs; the wait ends as soon as the
    // completion event arrives.
    ASSERT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(chain.control->Stop(), S_OK);

    EXPECT_EQ(chain.renderer->SampleCount(), 11);
    EXPECT_EQ(chain.renderer->EndOfStreamCount(), 1);
    EXPECT_EQ(chain.renderer->ReceivedData(), audio);
    // One allocator serves both connections: no copies were made.
    EXPECT_EQ(chain.middle->InputPin()->PeekAllocator(), chain.middle->OutputPin()->PeekAllocator());
    // Compares addresses in order, not contents, so a copy made anywhere between filter and
    // renderer would fail here even with equal bytes.
    EXPECT_EQ(chain.renderer->SamplePointers(), chain.middle->Buffers());
}

TEST(Streaming, DroppedSamplesStillEndTheStream) {
    Chain<RecordingFilter> chain(RampBytes(3 * BytesPerSample), FramesPerSample, MakeFilter());
    // Set before Run because Transform reads this plain bool while the graph streams.
    chain.middle->dropEverything = true;
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    ASSERT_EQ(chain.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    ASSERT_EQ(chain.control->Stop(), S_OK);
    // Transform notes the buffer before it returns S_FALSE, so dropped samples are counted here
    // although none reaches the renderer.
    EXPECT_EQ(chain.middle->Buffers().size(), 3u);
    EXPECT_EQ(chain.renderer->SampleCount(), 0);
    EXPECT_EQ(chain.renderer->EndOfStreamCount(), 1);
}

// An input pin that keeps to its own allocator, so the filter before it must copy.
class OwnAllocatorPin final : public CBaseInputPin {
public:
    OwnAllocatorPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("OwnAllocatorPin", filter, lock, phr, L"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        // Refuses any allocator but the pin's own once that exists. While m_allocator is still
        // null, the first one offered would be accepted, which is why the renderer's constructor
        // creates it early.
        if (m_allocator != nullptr && allocator != m_allocator) return E_FAIL;
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    HRESULT Receive(IMediaSample* sample) override {
        // Anything but S_OK from the base class goes back to the sender before the sample is
        // recorded.
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Samples arrive on the streaming thread while the test reads from its own, so both
        // vectors are touched only under this mutex.
        std::lock_guard<std::mutex> hold(mutex);
        pointers.push_back(data);
        // Takes the actual data length, not the buffer size, so a short sample adds no stale
        // bytes.
        bytes.insert(bytes.end(), data, data + sample->GetActualDataLength());
        return S_OK;
    }
    std::mutex mutex;
    std::vector<const BYTE*> pointers;
    std::vector<BYTE> bytes;
};

class OwnAllocatorRenderer final : public CBaseFilter {
public:
    explicit OwnAllocatorRenderer(HRESULT* phr)
        : CBaseFilter("OwnAllocatorRenderer", nullptr, &m_csFilter, GUID_NULL), pin(this, &m_csFilter, phr) {
        // Make the pin's allocator exist before anyone offers another.
        IMemAllocator* own = nullptr;
        pin.GetAllocator(&own);
        // Gives back only the reference GetAllocator handed out; the pin keeps its own.
        own->Release();
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    // Declared before the pin, which holds its address, so the lock is destroyed after it.
    CCritSec m_csFilter;
    OwnAllocatorPin pin;
};

TEST(Streaming, DifferentAllocatorsMakeTheFilterCopyEachSample) {
    const std::vector<BYTE> audio = RampBytes(4 * BytesPerSample);
    Chain<RecordingFilter> chain(audio, FramesPerSample, MakeFilter());
    HRESULT hr = S_OK;
    auto* picky = new OwnAllocatorRenderer(&hr);
    ComPtr<IBaseFilter> pickyRef(picky);
    // The chain's own renderer also stays in the graph, unconnected; Picky takes its place after
    // the filter.
    ASSERT_EQ(chain.graph->AddFilter(picky, L"Picky"), S_OK);
    ASSERT_EQ(chain.graph->Connect(PinOf(chain.source, 0), PinOf(chain.middle, 0)), S_OK);
    ASSERT_EQ(chain.graph->Connect(PinOf(chain.middle, 1), &picky->pin), S_OK);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // OwnAllocatorPin does nothing of its own at end of stream, so the test polls the source's
    // count instead of awaiting completion, for about five seconds at least before giving up.
    for (int i = 0; i < 1000 && chain.source->SamplesDelivered() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(chain.control->Stop(), S_OK);
    std::lock_guard<std::mutex> hold(picky->pin.mutex);
    EXPECT_EQ(picky->pin.bytes, audio);
    ASSERT_EQ(picky->pin.pointers.size(), 4u);
    // The filter saw the copies, in the renderer's own buffers.
    EXPECT_EQ(picky->pin.pointers, chain.middle->Buffers());
    // Two different allocators are what forces the copy; were they the same, the test would prove
    // nothing.
    EXPECT_NE(chain.middle->InputPin()->PeekAllocator(), picky->pin.PeekAllocator());
}

// Endless silence, for stopping a source in the middle of its stream.
class EndlessProvider final : public IPcmProvider {
public:
    long ReadFrames(BYTE* buffer, long maxBytes) override {
        std::memset(buffer, 0, static_cast<std::size_t>(maxBytes));
        // Fills every request in full, so the source never meets a short or empty read that could
        // end the stream.
        return maxBytes;
    }
};

TEST(Streaming, StopEndsAnEndlessStream) {
    HRESULT hr = S_OK;
    // 64 frames are about 1.5 ms of audio at 44100 Hz, so even a short run has samples under way.
    auto* source = new CPcmSourceFilter(dshowtest::Stereo16(), std::make_unique<EndlessProvider>(), 64, &hr);
    ComPtr<IBaseFilter> sourceRef(source);
    auto* renderer = new CNullRenderer(nullptr, &hr);
    ComPtr<IBaseFilter> rendererRef(renderer);
    // The graph and its interfaces are declared after the filter references, so they are released
    // first, while both filters still exist.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CFilterGraph::Create(IID_IGraphBuilder, graph.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
    ASSERT_EQ(graph->AddFilter(source, nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, nullptr), S_OK);
    ASSERT_EQ(graph->Connect(PinOf(source, 0), PinOf(renderer, 0)), S_OK);
    // Repeated so that the source must also start again after a Stop.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        // The timeout is the expected result, and its 20 ms double as the time the stream is left
        // running.
        EXPECT_EQ(events->WaitForCompletion(20, &code), E_ABORT);
        ASSERT_EQ(control->Pause(), S_OK);
        ASSERT_EQ(control->Stop(), S_OK);
    }
    EXPECT_GT(renderer->SampleCount(), 0);
    // Stopping must not be mistaken for the end of the audio, in any of the three rounds.
    EXPECT_EQ(renderer->EndOfStreamCount(), 0);
}

}  // namespace
