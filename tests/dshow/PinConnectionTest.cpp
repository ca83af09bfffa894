// Pin connection and media-type agreement through the graph.
#include "tests/dshow/TestGraph.h"

namespace {

using dshowtest::AudioType;
using dshowtest::Chain;
using dshowtest::PinOf;
using dshowtest::RecordingFilter;
using dshowtest::Stereo16;

// The filter comes back without a reference: Chain takes it out of the unique_ptr and holds the
// first one, so the raw chain.middle stays valid only as long as the chain. The check is EXPECT
// because gtest's ASSERT macros need a function returning void.
std::unique_ptr<RecordingFilter> MakeFilter(WORD bits = 16) {
    HRESULT hr = S_OK;
    auto filter = std::make_unique<RecordingFilter>(&hr, bits);
    EXPECT_EQ(hr, S_OK);
    return filter;
}

// The pin hands out its own allocation of the format block. CMediaType makes a deep copy, so raw
// must be freed here and the result stays valid after it. Zeroing raw first leaves nothing to free
// if the call fails without filling it.
CMediaType ConnectionType(IPin* pin) {
    AM_MEDIA_TYPE raw{};
    EXPECT_EQ(pin->ConnectionMediaType(&raw), S_OK);
    CMediaType type(raw);
    FreeMediaType(raw);
    return type;
}

TEST(PinConnection, BothConnectionsAgreeOnTheSourceType) {
    // The audio is empty because only connecting matters here; nothing is streamed.
    Chain<RecordingFilter> chain({}, 256, MakeFilter());
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    const CMediaType expected = AudioType(Stereo16());
    EXPECT_TRUE(ConnectionType(PinOf(chain.middle, 0)) == expected);
    EXPECT_TRUE(ConnectionType(PinOf(chain.middle, 1)) == expected);
    EXPECT_TRUE(ConnectionType(PinOf(chain.renderer, 0)) == expected);
    // RecordingFilter counts each SetMediaType call by direction. One of each means that
    // connecting the output did not set the input's type a second time.
    EXPECT_EQ(chain.middle->inputTypesSet, 1);
    EXPECT_EQ(chain.middle->outputTypesSet, 1);

    ComPtr<IPin> peer;
    ASSERT_EQ(PinOf(chain.middle, 0)->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), PinOf(chain.source, 0));

    PIN_INFO info{};
    ASSERT_EQ(PinOf(chain.middle, 1)->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Output");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(chain.middle));
    // QueryPinInfo adds a reference to pFilter, and PIN_INFO is a plain struct that will not drop
    // it.
    info.pFilter->Release();

    ComPtr<IPin> found;
    EXPECT_EQ(chain.middle->FindPin(L"Input", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), PinOf(chain.middle, 0));
    EXPECT_EQ(chain.middle->FindPin(L"Nope", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

    FILTER_INFO filterInfo{};
    ASSERT_EQ(chain.middle->QueryFilterInfo(&filterInfo), S_OK);
    EXPECT_EQ(std::wstring(filterInfo.achName), L"Middle");
    // Attach takes over the reference QueryFilterInfo added, without adding another.
    ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::Attach(filterInfo.pGraph);
    // Both sides are brought to IFilterGraph before the cast to void, so the same interface
    // pointer is compared.
    EXPECT_EQ(static_cast<void*>(graph.Get()), static_cast<void*>(static_cast<IFilterGraph*>(chain.graph.Get())));
}

TEST(PinConnection, RefusedTypesFailTheConnection) {
    // The filter takes 8-bit audio only; the source offers 16-bit.
    Chain<RecordingFilter> chain({}, 256, MakeFilter(8));
    IPin* out = PinOf(chain.source, 0);
    IPin* in = PinOf(chain.middle, 0);
    EXPECT_TRUE(FAILED(chain.graph->Connect(out, in)));
    const CMediaType offered = AudioType(Stereo16());
    // CheckInputType sees 16 bits against the 8 it was made with.
    EXPECT_EQ(chain.graph->ConnectDirect(out, in, &offered), VFW_E_TYPE_NOT_ACCEPTED);
    // A type the source itself does not offer is refused at its end.
    const CMediaType eightBit = AudioType(MakePcmWaveFormat(1, 8000, 8));
    // The filter's own check would pass this type, since 8 bits is what it takes, so the refusal
    // can only come from the source.
    EXPECT_EQ(chain.graph->ConnectDirect(out, in, &eightBit), VFW_E_TYPE_NOT_ACCEPTED);
    // Nothing is left half connected.
    for (IPin* pin : {out, in}) {
        ComPtr<IPin> peer;
        EXPECT_EQ(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
    }
    // The type is set only after it has been accepted, so a refused connection must not reach
    // SetMediaType.
    EXPECT_EQ(chain.middle->inputTypesSet, 0);
}

TEST(PinConnection, ConnectionRulesOfTheInPlaceFilter) {
    Chain<RecordingFilter> chain({}, 256, MakeFilter());
    // The output cannot connect before the input: with a type it is told so;
    // without, it has no type to offer.
    const CMediaType stereo = AudioType(Stereo16());
    EXPECT_EQ(chain.graph->ConnectDirect(PinOf(chain.middle, 1), PinOf(chain.renderer, 0), &stereo),
              VFW_E_NOT_CONNECTED);
    EXPECT_EQ(chain.graph->Connect(PinOf(chain.middle, 1), PinOf(chain.renderer, 0)), VFW_E_NO_ACCEPTABLE_TYPES);
    ASSERT_EQ(chain.graph->Connect(PinOf(chain.source, 0), PinOf(chain.middle, 0)), S_OK);
    // The output takes only a type the upstream pin accepts too.
    const CMediaType other = AudioType(MakePcmWaveFormat(1, 22050, 16));
    // The filter's own check looks only at the bit depth, and 16 matches, so it would let this
    // mono 22050 Hz type through. The refusal shows that the upstream pin was asked.
    EXPECT_EQ(chain.graph->ConnectDirect(PinOf(chain.middle, 1), PinOf(chain.renderer, 0), &other),
              VFW_E_TYPE_NOT_ACCEPTED);
    // Input to input, and a second connection of a connected pin, are refused.
    EXPECT_EQ(chain.graph->ConnectDirect(PinOf(chain.middle, 0), PinOf(chain.renderer, 0), nullptr),
              VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(chain.graph->Connect(PinOf(chain.source, 0), PinOf(chain.middle, 0)), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(chain.graph->Connect(PinOf(chain.middle, 1), PinOf(chain.renderer, 0)), S_OK);
    // Connections change only while stopped.
    ASSERT_EQ(chain.control->Pause(), S_OK);
    EXPECT_EQ(PinOf(chain.middle, 0)->Disconnect(), VFW_E_NOT_STOPPED);
    // The chain's destructor breaks the connections, which needs a stopped graph.
    ASSERT_EQ(chain.control->Stop(), S_OK);
}

TEST(PinConnection, ReconnectMakesTheSameConnectionAgain) {
    Chain<RecordingFilter> chain({}, 256, MakeFilter());
    ASSERT_EQ(chain.ConnectAll(), S_OK);
    // ReconnectionsDone is not part of IGraphBuilder. The unchecked cast holds because Chain
    // creates its graph through CFilterGraph::Create.
    auto* graph = static_cast<CFilterGraph*>(chain.graph.Get());
    ASSERT_EQ(chain.graph->Reconnect(PinOf(chain.middle, 0)), S_OK);
    EXPECT_EQ(graph->ReconnectionsDone(), 1);
    // One from ConnectAll and one from the reconnection.
    EXPECT_EQ(chain.middle->inputTypesSet, 2);
    EXPECT_TRUE(ConnectionType(PinOf(chain.middle, 0)) == AudioType(Stereo16()));
    ComPtr<IPin> peer;
    EXPECT_EQ(PinOf(chain.middle, 0)->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), PinOf(chain.source, 0));
}

TEST(PinConnection, MediaTypesCompareByFormatBlock) {
    CMediaType a = AudioType(Stereo16());
    // The copy has a format block of its own, so the change to b below leaves a as it was.
    CMediaType b = a;
    EXPECT_TRUE(a == b);
    // Bytes 4 to 7 of WAVEFORMATEX hold the rate, low byte first: 44100 is 0xAC44, so 0x44 becomes
    // 0x45 and the rate 44101.
    b.pbFormat[4] ^= 1;  // one bit of the sample rate
    EXPECT_TRUE(a != b);
    CMediaType c = a;
    // The format block stays equal here; the subtype alone must make the difference.
    c.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_TRUE(a != c);
    CMediaType shorter = a;
    // The remaining bytes are the same as in a, so only the length can tell the two apart.
    ASSERT_TRUE(shorter.SetFormat(a.pbFormat, a.cbFormat - 2));
    EXPECT_TRUE(a != shorter);
    // A partial type matches every type with the parts it names.
    CMediaType partial(MEDIATYPE_Audio);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&partial));
    // Once a subtype is named it has to match, and a is PCM.
    partial.SetSubtype(&MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_FALSE(a.MatchesPartial(&partial));
}

}  // namespace
