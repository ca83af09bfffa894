// Input layout (FuzzInput, little-endian):
//
//   media type
//     u8  shape      bit 0: set the header's format tag to WAVE_FORMAT_PCM
//                    bit 1: set its bits per sample to 8, or 16 with bit 2
//                    bit 3: play through a graph instead of direct calls
//                    bit 4: no format block at all
//     u8  major      0: video, 1: a GUID of 16 input bytes, else audio
//     u8  subtype    0: IEEE float, 1: a GUID of 16 input bytes, else PCM
//     u8  format     0: FORMAT_None, 1: a GUID of 16 input bytes, else wave format
//     u8  rate       index into kRates (0 keeps the header's)
//     u8  channels   index into kChannels (0 keeps the header's)
//     u16 length     of the format block, modulo 513
//     ... the format block (zeros once the input ends); rate, channel and
//         shape changes apply to the 18-byte header at its start, as far as
//         the block holds it
//   direct calls, after CheckInputType accepted the type and SetMediaType ran
//   for both pins and streaming started; until the input ends or the budget
//   of calls and bytes is spent, an op byte (modulo 8) each:
//     0, 7  sample: u16 n, u8 r; the next n input bytes repeated r + 1 times
//     1     audio: u8 f, u8 p; (f + 1) x 1024 frames of the connection's
//           format with a click every (p + 1) x 256 frames
//     2     stop and start streaming again
//     3     the commit's reading of the tempo
//     4     renegotiate: a new media type; when accepted, stop, set it on both
//           pins and start again
//     5     teardown
//     6     sample with slack: u16 n, u16 s; n input bytes in a buffer of n + s
//   graph run (shape bit 3)
//     u8  connect    bit 0: connect the filter's output with a second media
//                    type (decoded as above) instead of the input's
//     u16 frames per media sample
//     ... the rest of the input: the audio the source plays
#include "tests/fuzz/FilterFuzz.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "filter/TempoFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/NullRenderer.h"
#include "platform/dshow/PcmSource.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzWorkspace.h"

namespace kadrelfuzz {

namespace {

constexpr const char* kTarget = "filter";

// Values the rate and channel choices put into the header; choice 0 keeps the
// header's own.
constexpr DWORD kRates[] = {0, 0, 1, 8000, 44100, 96000, 0xFFFFFFFFu, 0x80000000u};
constexpr WORD kChannels[] = {0, 0, 1, 2, 6, 255, 256, 65535};

// Bounds on what one input makes: calls, bytes per sample, bytes in all.
constexpr std::size_t kMaxOps = 64;
constexpr std::size_t kMaxSampleBytes = 256u << 10;
constexpr std::size_t kMaxInputBytes = 512u << 10;
constexpr LONG kPlaybackTimeoutMs = 8000;

// Offsets in the wave format header.
constexpr std::size_t kTagAt = 0, kChannelsAt = 2, kRateAt = 4, kBitsAt = 14;

GUID ReadGuid(FuzzInput& in) {
    GUID g{};
    const std::vector<std::uint8_t> b = in.paddedBytes(sizeof g);
    std::memcpy(&g, b.data(), sizeof g);
    return g;
}

GUID Choose(FuzzInput& in, const GUID& zero, const GUID& usual) {
    const std::uint8_t choice = in.u8();
    if (choice == 0) return zero;
    if (choice == 1) return ReadGuid(in);
    return usual;
}

void Put16(std::vector<std::uint8_t>& block, std::size_t at, WORD v) {
    if (block.size() >= at + 2) std::memcpy(block.data() + at, &v, 2);
}

void Put32(std::vector<std::uint8_t>& block, std::size_t at, DWORD v) {
    if (block.size() >= at + 4) std::memcpy(block.data() + at, &v, 4);
}

struct DecodedType {
    CMediaType type;
    bool viaGraph = false;
};

DecodedType DecodeType(FuzzInput& in) {
    DecodedType out;
    const std::uint8_t shape = in.u8();
    out.viaGraph = (shape & 0x08) != 0;
    CMediaType& t = out.type;
    t.majortype = Choose(in, MEDIATYPE_Video, MEDIATYPE_Audio);
    t.subtype = Choose(in, MEDIASUBTYPE_IEEE_FLOAT, MEDIASUBTYPE_PCM);
    t.formattype = Choose(in, FORMAT_None, FORMAT_WaveFormatEx);
    const std::uint8_t rateChoice = in.u8() % std::size(kRates);
    const std::uint8_t channelChoice = in.u8() % std::size(kChannels);
    const std::size_t length = in.u16() % 513;
    std::vector<std::uint8_t> block = in.paddedBytes(length);
    if ((shape & 0x01) != 0) Put16(block, kTagAt, WAVE_FORMAT_PCM);
    if ((shape & 0x02) != 0) Put16(block, kBitsAt, (shape & 0x04) != 0 ? 16 : 8);
    if (rateChoice != 0) Put32(block, kRateAt, kRates[rateChoice]);
    if (channelChoice != 0) Put16(block, kChannelsAt, kChannels[channelChoice]);
    if ((shape & 0x10) == 0 && !block.empty()) t.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return out;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string Describe(const CMediaType& t) {
    std::string text = t.majortype == MEDIATYPE_Audio ? "audio" : "other major type";
    text += t.formattype == FORMAT_WaveFormatEx ? ", wave format" : ", other format type";
    text += ", " + std::to_string(t.cbFormat) + " format bytes";
    if (t.cbFormat >= WAVEFORMAT_HEADER_BYTES && t.pbFormat != nullptr) {
        WAVEFORMATEX w{};
        std::memcpy(&w, t.pbFormat, WAVEFORMAT_HEADER_BYTES);
        text += ", tag " + std::to_string(w.wFormatTag) + ", " + std::to_string(w.nChannels) + " channels, " +
                std::to_string(w.nSamplesPerSec) + " Hz, " + std::to_string(w.wBitsPerSample) + " bits";
    }
    return text;
}

// A media sample of its own allocator holding `payload`, in a buffer of
// payload + slack bytes (at least 1); the slack is filled with a guard value.
ComPtr<IMediaSample> MakeSample(const std::vector<std::uint8_t>& payload, std::size_t slack) {
    HRESULT hr = S_OK;
    auto* object = new CMemAllocator(nullptr, &hr);
    ComPtr<IMemAllocator> allocator;
    object->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.ReleaseAndGetVoidAddress());
    const LONG size = static_cast<LONG>(std::max<std::size_t>(payload.size() + slack, 1));
    ALLOCATOR_PROPERTIES want{1, size, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    if (FAILED(allocator->SetProperties(&want, &got)) || FAILED(allocator->Commit())) {
        violation(kTarget, "the allocator refused a buffer of " + std::to_string(size) + " bytes");
    }
    IMediaSample* sample = nullptr;
    if (FAILED(allocator->GetBuffer(&sample)) || sample == nullptr) violation(kTarget, "no media sample");
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, 0xA5, static_cast<std::size_t>(size));
    if (!payload.empty()) std::memcpy(data, payload.data(), payload.size());
    sample->SetActualDataLength(static_cast<LONG>(payload.size()));
    return ComPtr<IMediaSample>::Attach(sample);
}

// The filter, driven the way the in-place base drives it, with the checks of
// what it promises in return.
class DirectRun {
public:
    explicit DirectRun(TempoFilter* filter) : filter_(filter) {}

    bool Negotiate(const CMediaType& type) {
        const bool accepted = filter_->CheckInputType(&type) == S_OK;
        trace(std::string("CheckInputType: ") + Describe(type) + (accepted ? " accepted" : " refused"));
        if (!accepted) return false;
        Expect(filter_->SetMediaType(PINDIR_INPUT, &type) == S_OK, "SetMediaType on the input failed");
        Expect(filter_->CheckInputType(&type) == S_OK, "an accepted type was refused for the output");
        Expect(filter_->SetMediaType(PINDIR_OUTPUT, &type) == S_OK, "SetMediaType on the output failed");
        return true;
    }
    void Start() {
        trace("StartStreaming");
        CAutoLock hold(filter_->ReceiveLock());
        const HRESULT hr = filter_->StartStreaming();
        Expect(hr == S_OK || hr == E_OUTOFMEMORY, "StartStreaming failed");
        if (hr == S_OK) Expect(filter_->hasChain(), "streaming started without a chain");
        streaming_ = true;
    }
    void Stop() {
        trace("StopStreaming");
        CAutoLock hold(filter_->ReceiveLock());
        Expect(filter_->StopStreaming() == S_OK, "StopStreaming failed");
        streaming_ = false;
    }
    // A sample, as the input pin delivers it: only while streaming (a commit's
    // teardown does not stop the stream).
    void Deliver(const std::vector<std::uint8_t>& payload, std::size_t slack = 0) {
        if (!streaming_ || !Spend(payload.size())) return;
        trace("Transform: " + std::to_string(payload.size()) + " bytes in a buffer of " +
              std::to_string(payload.size() + slack));
        ComPtr<IMediaSample> sample = MakeSample(payload, slack);
        CAutoLock hold(filter_->ReceiveLock());
        Expect(filter_->Transform(sample.Get()) == S_OK, "the sample handler did not return S_OK");
        Expect(filter_->stopped.load() == 0 || filter_->settled.load() != 0, "stopped without a settled tempo");
    }
    void ReadTempo() {
        const bool settled = filter_->settled.load() != 0;
        const bool taken = filter_->resultTaken.load() != 0;
        const float tempo = filter_->takeTempoForCommit();
        trace("takeTempoForCommit: " + std::to_string(tempo));
        if (tempo == -1.0f) return;
        Expect(settled && !taken, "a tempo was read before the tracker settled or after it was taken");
        Expect(std::isfinite(tempo) && tempo >= 73.0f && tempo <= 145.0f,
               "the tempo " + std::to_string(tempo) + " is outside 73 ... 145 BPM");
    }
    void Teardown() {
        trace("teardown");
        filter_->teardown();
    }

    // Clicks in the connection's own format, so the chain has beats to find.
    void DeliverClicks(std::size_t frames, std::size_t period) {
        const std::size_t align = filter_->blockAlign > 0 ? static_cast<std::size_t>(filter_->blockAlign) : 1;
        frames = std::min(frames, kMaxSampleBytes / align);
        const bool wide = filter_->bitsPerSample == 16;
        std::vector<std::uint8_t> payload(frames * align, wide ? 0 : 128);
        for (std::size_t f = 0; f < frames; f += period) {
            for (std::size_t i = 0; i < 64 && f + i < frames; ++i) {
                const int level = (i % 2 == 0 ? 1 : -1) * (24000 - static_cast<int>(i) * 300);
                std::uint8_t* frame = payload.data() + (f + i) * align;
                for (std::size_t b = 0; b + (wide ? 1 : 0) < align; b += wide ? 2 : 1) {
                    if (wide) {
                        frame[b] = static_cast<std::uint8_t>(level & 0xFF);
                        frame[b + 1] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
                    } else {
                        frame[b] = static_cast<std::uint8_t>(128 + level / 256);
                    }
                }
            }
        }
        Deliver(payload);
    }

private:
    bool Spend(std::size_t bytes) {
        if (bytes > kMaxInputBytes - spent_) return false;
        spent_ += bytes;
        return true;
    }
    static void Expect(bool holds, const std::string& what) {
        if (!holds) violation(kTarget, what);
    }

    TempoFilter* filter_;
    bool streaming_ = false;
    std::size_t spent_ = 0;
};

std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& unit, std::size_t times) {
    std::vector<std::uint8_t> out;
    if (unit.empty()) return out;
    times = std::min(times, kMaxSampleBytes / unit.size());
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

void RunDirect(TempoFilter* filter, const CMediaType& type, FuzzInput& in) {
    DirectRun run(filter);
    if (!run.Negotiate(type)) return;
    run.Start();
    for (std::size_t op = 0; op < kMaxOps && !in.empty(); ++op) {
        switch (in.u8() % 8) {
            case 0:
            case 7: {
                const std::uint16_t n = in.u16();
                const std::size_t repeat = in.u8() + 1u;
                run.Deliver(Repeated(in.bytes(n), repeat));
                break;
            }
            case 1: {
                const std::size_t frames = (in.u8() + 1u) * 1024u;
                run.DeliverClicks(frames, (in.u8() + 1u) * 256u);
                break;
            }
            case 2:
                run.Stop();
                run.Start();
                break;
            case 3: run.ReadTempo(); break;
            case 4: {
                const DecodedType next = DecodeType(in);
                run.Stop();
                if (run.Negotiate(next.type)) run.Start();
                break;
            }
            case 5: run.Teardown(); break;
            case 6: {
                const std::uint16_t n = in.u16();
                const std::uint16_t slack = in.u16();
                run.Deliver(in.bytes(n), slack);
                break;
            }
        }
    }
    run.ReadTempo();
}

ComPtr<IPin> PinOf(IBaseFilter* filter, const wchar_t* name) {
    ComPtr<IPin> pin;
    filter->FindPin(name, pin.ReleaseAndGetAddressOf());
    return pin;
}

// The type offered by a source in a graph: source -> filter -> null renderer,
// played to its end when the filter takes it.
void RunGraph(TempoFilter* filter, IBaseFilter* filterRef, const CMediaType& type, FuzzInput& in) {
    const std::uint8_t connect = in.u8();
    CMediaType outputType;
    if ((connect & 0x01) != 0) outputType = DecodeType(in).type;
    std::size_t align = 1;
    if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= WAVEFORMAT_HEADER_BYTES) {
        WAVEFORMATEX header{};
        std::memcpy(&header, type.pbFormat, WAVEFORMAT_HEADER_BYTES);
        align = std::max<std::size_t>(header.nBlockAlign, 1);
    }
    const std::size_t frames = std::clamp<std::size_t>(in.u16(), 1, std::max<std::size_t>(kMaxSampleBytes / align, 1));
    std::vector<std::uint8_t> audio = in.bytes(in.remaining());

    HRESULT hr = S_OK;
    auto* source = new CPcmSourceFilter(type, std::make_unique<CMemoryPcmProvider>(std::move(audio)),
                                        static_cast<LONG>(frames), &hr);
    ComPtr<IBaseFilter> sourceRef(source);
    if (FAILED(hr)) return;
    auto* renderer = new CNullRenderer(nullptr, &hr);
    ComPtr<IBaseFilter> rendererRef(renderer);
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CFilterGraph::Create(IID_IGraphBuilder, graph.ReleaseAndGetVoidAddress()))) return;
    graph->AddFilter(sourceRef.Get(), L"Source");
    graph->AddFilter(filterRef, L"Kadrel");
    graph->AddFilter(rendererRef.Get(), L"Renderer");
    ComPtr<IPin> sourceOut = PinOf(sourceRef.Get(), L"Output");
    ComPtr<IPin> filterIn = PinOf(filterRef, L"Input");
    ComPtr<IPin> filterOut = PinOf(filterRef, L"Output");
    ComPtr<IPin> rendererIn = PinOf(rendererRef.Get(), L"In");
    if (!sourceOut || !filterIn || !filterOut || !rendererIn) violation(kTarget, "a filter lacks a pin");
    trace("graph: source offers " + Describe(type) + ", " + std::to_string(frames) + " frames per sample");
    HRESULT step = graph->Connect(sourceOut.Get(), filterIn.Get());
    trace("graph: source to filter " + Hex(step));
    if (step == S_OK) {
        const AM_MEDIA_TYPE* proposal = (connect & 0x01) != 0 ? &outputType : nullptr;
        step = graph->ConnectDirect(filterOut.Get(), rendererIn.Get(), proposal);
        trace("graph: filter to renderer " + Hex(step));
    }
    const bool connected = step == S_OK;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEvent, &events);
    if (connected && control && events && control->Run() == S_OK) {
        LONG code = 0;
        if (events->WaitForCompletion(kPlaybackTimeoutMs, &code) == E_ABORT)
            violation(kTarget, "playback through the filter did not end");
        control->Stop();
    }
    if (control) control->Stop();
    graph->RemoveFilter(sourceRef.Get());
    graph->RemoveFilter(filterRef);
    graph->RemoveFilter(rendererRef.Get());
    DirectRun(filter).ReadTempo();
}

}  // namespace

int fuzzTempoFilter(const std::uint8_t* data, std::size_t size) {
    workspace();
    FuzzInput in(data, size);
    const DecodedType decoded = DecodeType(in);
    HRESULT hr = S_OK;
    auto* filter = new TempoFilter(nullptr, &hr);
    ComPtr<IBaseFilter> ref(filter);
    if (FAILED(hr)) violation(kTarget, "the filter could not be made");
    if (decoded.viaGraph) {
        RunGraph(filter, ref.Get(), decoded.type, in);
    } else {
        RunDirect(filter, decoded.type, in);
    }
    return 0;
}

namespace {

// The type part of an input: a wave format header with the given fields.
FuzzScript TypeScript(std::uint8_t shape, WORD tag, WORD channels, DWORD rate, WORD bits,
                      std::size_t blockLength = 18) {
    WAVEFORMATEX w = MakePcmWaveFormat(channels, rate, bits);
    w.wFormatTag = tag;
    std::vector<std::uint8_t> block(blockLength, 0);
    std::memcpy(block.data(), &w, std::min(blockLength, sizeof w));
    FuzzScript s;
    s.u8(shape).u8(2).u8(2).u8(2).u8(0).u8(0).u16(static_cast<std::uint16_t>(blockLength)).raw(block);
    return s;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> tempoFilterSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // 16-bit mono at 8 kHz: 117 BPM clicks long enough to settle, the reading,
    // samples after it.
    FuzzScript steady = TypeScript(0, WAVE_FORMAT_PCM, 1, 8000, 16);
    for (int i = 0; i < 15; ++i) steady.u8(1).u8(7).u8(15);  // two beats each
    seeds.push_back(steady.u8(3).u8(1).u8(7).u8(15).u8(3).bytes());
    // 16-bit stereo at 44.1 kHz: clicks for the first estimates, a reading, a
    // restart, a raw sample with a trailing partial frame, teardown, a sample
    // without a chain.
    FuzzScript stereo = TypeScript(0, WAVE_FORMAT_PCM, 2, 44100, 16);
    for (int i = 0; i < 2; ++i) stereo.u8(1).u8(42).u8(85);
    seeds.push_back(stereo.u8(3)
                        .u8(2)
                        .u8(0)
                        .u16(7)
                        .u8(3)
                        .raw({0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F, 0x01})
                        .u8(5)
                        .u8(0)
                        .u16(4)
                        .u8(0)
                        .raw({1, 2, 3, 4})
                        .bytes());
    // 8-bit mono at 8 kHz, with slack behind the payload and a renegotiation
    // to 16-bit mono at 1 Hz.
    seeds.push_back(TypeScript(0, WAVE_FORMAT_PCM, 1, 8000, 8)
                        .u8(6)
                        .u16(3)
                        .u16(13)
                        .raw({128, 0, 255})
                        .u8(1)
                        .u8(8)
                        .u8(0)
                        .u8(4)
                        .raw(TypeScript(0, WAVE_FORMAT_PCM, 1, 1, 16).bytes())
                        .u8(1)
                        .u8(0)
                        .u8(0)
                        .u8(3)
                        .bytes());
    // 0 Hz stereo: clicks and a raw sample.
    seeds.push_back(TypeScript(0, WAVE_FORMAT_PCM, 2, 0, 16)
                        .u8(1)
                        .u8(3)
                        .u8(3)
                        .u8(0)
                        .u16(8)
                        .u8(1)
                        .raw({0, 0x40, 0, 0xC0, 0xFF, 0x7F, 0, 0x80})
                        .u8(3)
                        .bytes());
    // 65535 channels at 1 Hz: long samples that still hold less than one
    // frame (131070 bytes), so nothing is pushed.
    seeds.push_back(TypeScript(0, WAVE_FORMAT_PCM, 65535, 1, 16)
                        .u8(0)
                        .u16(256)
                        .u8(255)
                        .text(std::string(256, '\x7f'))
                        .u8(6)
                        .u16(3)
                        .u16(0)
                        .raw({1, 2, 3})
                        .u8(3)
                        .bytes());
    // Refused: extensible carrying 16-bit PCM, and a header too short to read.
    seeds.push_back(TypeScript(0, WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16, 40).u8(0).bytes());
    seeds.push_back(TypeScript(0, WAVE_FORMAT_PCM, 2, 44100, 16, 15).u8(0).bytes());
    // Through a graph: 16-bit stereo clicks played to the end; and the same
    // with the output proposed as 8-bit mono, which the source cannot give.
    for (const bool propose : {false, true}) {
        FuzzScript s = TypeScript(0x08, WAVE_FORMAT_PCM, 2, 44100, 16);
        s.u8(propose ? 1 : 0);
        if (propose) s.raw(TypeScript(0, WAVE_FORMAT_PCM, 1, 8000, 8).bytes());
        s.u16(441);
        std::vector<std::uint8_t> audio(4 * 4410, 0);
        for (std::size_t i = 0; i < audio.size(); i += 4 * 441) audio[i + 1] = 0x60;
        s.raw(audio);
        seeds.push_back(s.bytes());
    }
    return seeds;
}

}  // namespace kadrelfuzz
