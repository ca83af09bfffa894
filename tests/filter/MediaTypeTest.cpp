// Which media types the tempo filter takes, what it records from them, and when
// it asks for the input to be reconnected.
#include <vector>

#include "tests/filter/FilterTestSupport.h"

namespace {

using filtertest::AudioType;
using filtertest::MakeFilter;
using filtertest::Pcm;

// Starts from an ordinary PCM header and changes only its tag, so that the refusal of a 16-bit
// header can be put down to the tag.
CMediaType WithHeader(WORD tag, WORD channels, WORD bits) {
    WAVEFORMATEX header = MakePcmWaveFormat(channels, 44100, bits);
    header.wFormatTag = tag;
    return AudioType(header);
}

TEST(TempoFilterMediaType, AcceptsOnly8And16BitIntegerPcmAudio) {
    CMediaType videoMajor = Pcm(2, 44100, 16);
    videoMajor.SetType(&MEDIATYPE_Video);
    CMediaType otherFormatType = Pcm(2, 44100, 16);  // a valid header under the wrong format type
    otherFormatType.SetFormatType(&FORMAT_None);
    CMediaType shortBlock = Pcm(2, 44100, 16);
    // The temporary lives until the call returns, long enough for SetFormat to copy its bytes.
    // This block and headerOnly below sit on either side of the smallest accepted length.
    shortBlock.SetFormat(Pcm(2, 44100, 16).pbFormat, WAVEFORMAT_HEADER_BYTES - 1);
    CMediaType headerOnly = Pcm(2, 44100, 16);  // without the extension size: still enough
    headerOnly.SetFormat(Pcm(2, 44100, 16).pbFormat, WAVEFORMAT_HEADER_BYTES);
    CMediaType noBlock = Pcm(2, 44100, 16);
    noBlock.ResetFormatBuffer();
    // An 8-bit mono type whose subtype contradicts its header; S_OK shows that the header decides.
    CMediaType floatSubtype = Pcm(1, 22050, 8);  // the subtype is not examined
    floatSubtype.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);

    struct Case {
        const char* what;
        CMediaType type;
        HRESULT expected;
    };
    // The refused rows start from the 16-bit stereo type and make the one change their text names,
    // so a failure points at a single check.
    const std::vector<Case> cases = {
        {"8-bit mono 8000 Hz", Pcm(1, 8000, 8), S_OK},
        {"16-bit stereo 44100 Hz", Pcm(2, 44100, 16), S_OK},
        {"16-bit with 6 channels at 96 kHz", Pcm(6, 96000, 16), S_OK},
        {"any subtype", floatSubtype, S_OK},
        {"header without extension size", headerOnly, S_OK},
        {"24-bit PCM", Pcm(2, 44100, 24), VFW_E_TYPE_NOT_ACCEPTED},
        {"32-bit PCM", Pcm(2, 44100, 32), VFW_E_TYPE_NOT_ACCEPTED},
        {"IEEE float, tag 3", WithHeader(WAVE_FORMAT_IEEE_FLOAT, 2, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible, tag 0xFFFE, 16 bits", WithHeader(WAVE_FORMAT_EXTENSIBLE, 2, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"not audio", videoMajor, VFW_E_TYPE_NOT_ACCEPTED},
        {"not FORMAT_WaveFormatEx", otherFormatType, VFW_E_TYPE_NOT_ACCEPTED},
        {"format block one byte short of the header", shortBlock, VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", noBlock, VFW_E_TYPE_NOT_ACCEPTED},
    };
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    for (const Case& c : cases) {
        EXPECT_EQ(filter->CheckInputType(&c.type), c.expected) << c.what;
    }
}

TEST(TempoFilterMediaType, RecordsTheFormatAndComputesTheBlockAlignment) {
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    WAVEFORMATEX header = MakePcmWaveFormat(2, 44100, 16);
    header.nBlockAlign = 7;  // wrong on purpose: not used
    const CMediaType stereo = AudioType(header);
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &stereo), S_OK);
    EXPECT_EQ(filter->channels, 2);
    EXPECT_EQ(filter->sampleRate, 44100u);
    EXPECT_EQ(filter->bitsPerSample, 16);
    // 2 channels of 16 / 8 bytes give 4, not the 7 in the header; the 8-bit mono type below gives
    // 1 * 8 / 8 = 1.
    EXPECT_EQ(filter->blockAlign, 4);
    // The last type set on either pin wins.
    const CMediaType mono8 = Pcm(1, 8000, 8);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &mono8), S_OK);
    EXPECT_EQ(filter->channels, 1);
    EXPECT_EQ(filter->sampleRate, 8000u);
    EXPECT_EQ(filter->blockAlign, 1);
}

// A graph that only records what it is asked to reconnect.
class RecordingGraph final : public IFilterGraph {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
            *out = static_cast<IFilterGraph*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Counts without deleting, as the graph is a plain member of ConnectedFilter.
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    // Not implemented, so tests have to connect pins through the pins' own Connect.
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin* pin) override {
        reconnected.push_back(pin);
        return E_FAIL;  // the filter does not look at the result
    }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }

    // Starts at one for the fixture itself; a final value of one means that takes and releases
    // balanced.
    int references = 1;
    std::vector<IPin*> reconnected;
};

// The filter between a source and a renderer, its pins connected directly.
struct ConnectedFilter {
    // The provider is empty because nothing is streamed through this fixture. The raw pointers
    // give access to the classes' own methods, while the refs beside them keep the objects alive.
    // Only the tempo filter joins the recording graph, so the requests recorded there come from
    // it.
    ConnectedFilter() {
        HRESULT hr = S_OK;
        source = new CPcmSourceFilter(MakePcmWaveFormat(2, 44100, 16),
                                      std::make_unique<CMemoryPcmProvider>(std::vector<BYTE>{}), 256, &hr);
        sourceRef = ComPtr<IBaseFilter>(source);
        renderer = new CNullRenderer(nullptr, &hr);
        rendererRef = ComPtr<IBaseFilter>(renderer);
        filterRef = MakeFilter(&filter);
        EXPECT_EQ(filter->JoinFilterGraph(&graph, L"Kadrel"), S_OK);
    }
    ~ConnectedFilter() {
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(filter),
                               static_cast<CBaseFilter*>(renderer)}) {
            // Connected pins hold references to each other, which would keep the filters alive
            // after the refs are released. Pins that are not connected may be met here too.
            for (int i = 0; i < f->GetPinCount(); ++i) f->GetPin(i)->Disconnect();
        }
        filter->JoinFilterGraph(nullptr, nullptr);
    }
    // A null type lets the pins agree on one themselves, here the source's 16-bit stereo format.
    HRESULT ConnectInput() { return source->GetPin(0)->Connect(filter->GetPin(0), nullptr); }
    HRESULT ConnectOutput() { return filter->GetPin(1)->Connect(renderer->GetPin(0), nullptr); }

    // Declared first and so destroyed last, after the refs have released the filters.
    RecordingGraph graph;
    CPcmSourceFilter* source = nullptr;
    CNullRenderer* renderer = nullptr;
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> sourceRef, rendererRef, filterRef;
};

TEST(TempoFilterMediaType, AsksForAnInputReconnectionOnlyForADifferentOutputType) {
    const CMediaType different = Pcm(1, 22050, 8);
    ConnectedFilter c;
    ASSERT_EQ(c.ConnectInput(), S_OK);
    // Only one pin connected: never.
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_OUTPUT, &different), S_OK);
    EXPECT_TRUE(c.graph.reconnected.empty());

    // Connecting the output with the input's own type: none.
    ASSERT_EQ(c.ConnectOutput(), S_OK);
    EXPECT_TRUE(c.graph.reconnected.empty());

    // A different type on the input side: none.
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_INPUT, &different), S_OK);
    EXPECT_TRUE(c.graph.reconnected.empty());

    // A different type on the output: one reconnection, of the input pin.
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_OUTPUT, &different), S_OK);
    // The input pin is still connected with 44.1 kHz 16-bit stereo: the call above changed what
    // the filter recorded, not the connection. The comparison is with the pin's type, so 8-bit
    // mono at 22050 Hz counts as different although the filter had just recorded it.
    ASSERT_EQ(c.graph.reconnected.size(), 1u);
    EXPECT_EQ(c.graph.reconnected[0], static_cast<IPin*>(c.filter->GetPin(0)));

    // Types that differ only in the format block still differ.
    CMediaType rateOnly = Pcm(2, 44101, 16);
    // 44101 against 44100 Hz: major type and subtype agree, so a comparison that left out the
    // format block would miss this.
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_OUTPUT, &rateOnly), S_OK);
    EXPECT_EQ(c.graph.reconnected.size(), 2u);
    const CMediaType same = Pcm(2, 44100, 16);
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_OUTPUT, &same), S_OK);
    // Still two: the type equals that of the input connection, although the filter last recorded
    // 44101 Hz.
    EXPECT_EQ(c.graph.reconnected.size(), 2u);

    // Outside a graph: none.
    ASSERT_EQ(c.filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    // The same type brought a request earlier; without a graph there is nobody to ask, and the
    // call still succeeds.
    EXPECT_EQ(c.filter->SetMediaType(PINDIR_OUTPUT, &different), S_OK);
    EXPECT_EQ(c.graph.reconnected.size(), 2u);
    // Every graph reference the filter took was given back.
    EXPECT_EQ(c.graph.references, 1);
}

TEST(TempoFilterMediaType, ARefusedTypeFailsTheConnection) {
    HRESULT hr = S_OK;
    auto* source = new CPcmSourceFilter(MakePcmWaveFormat(2, 44100, 24),
                                        std::make_unique<CMemoryPcmProvider>(std::vector<BYTE>{}), 256, &hr);
    ComPtr<IBaseFilter> sourceRef(source);
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    // The source offers 24-bit PCM, which CheckInputType refuses, and that code reaches the caller
    // of Connect.
    EXPECT_EQ(source->GetPin(0)->Connect(filter->GetPin(0), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(filter->InputPin()->IsConnected());
    // Zero shows that the refused type was not recorded; it would have left two channels here.
    EXPECT_EQ(filter->channels, 0);
}

}  // namespace
