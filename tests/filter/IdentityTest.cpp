// The filter's COM identity: class id, interface map, pins, aggregation, and a
// derived class adding an interface of its own, as the module does.
#include "tests/filter/FilterTestSupport.h"

namespace {

using filtertest::MakeFilter;

TEST(TempoFilterIdentity, AnswersTheFilterInterfacesWithItsClassId) {
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    CLSID id{};
    ASSERT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_TRUE(id == CLSID_KadrelTempoFilter);
    for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IUnknown}) {
        ComPtr<IUnknown> answered;
        EXPECT_EQ(ref->QueryInterface(*iid, answered.ReleaseAndGetVoidAddress()), S_OK);
    }
    ComPtr<IPin> input;
    ComPtr<IPin> output;
    ASSERT_EQ(filter->FindPin(L"Input", input.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(filter->FindPin(L"Output", output.ReleaseAndGetAddressOf()), S_OK);
    // Starts at the opposite value, so a QueryDirection that wrote nothing would fail the check.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    input->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_INPUT);
    EXPECT_EQ(filter->GetPinCount(), 2);
}

// Aggregates a TempoFilter and hands out its filter interface as its own.
class Aggregator final : public CUnknown {
public:
    Aggregator() : CUnknown("Aggregator", nullptr) {
        HRESULT hr = S_OK;
        // Given an outer owner, the filter's ordinary IUnknown methods count on that owner. The
        // aggregator therefore holds the non-delegating unknown, which controls the filter's own
        // count; an ordinary AddRef would be a reference to itself, and it would never be
        // destroyed.
        inner = new TempoFilter(GetOwner(), &hr);
        innerUnknown = inner->GetNonDelegatingUnknown();
        innerUnknown->AddRef();
    }
    ~Aggregator() override { innerUnknown->Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // Asks the non-delegating side: the filter's ordinary QueryInterface would come straight
        // back here and recurse.
        if (iid == IID_IBaseFilter) return innerUnknown->QueryInterface(iid, out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    LONG Count() const { return m_cRef.load(); }

    TempoFilter* inner = nullptr;
    IUnknown* innerUnknown = nullptr;
};

TEST(TempoFilterIdentity, AnAggregatedFilterSharesTheOuterCount) {
    // Taken before anything is created, so the comparison at the end shows whether the aggregator,
    // its filter and the pins are gone.
    const LONG before = CBaseObject::ObjectsActive();
    auto* outer = new Aggregator;
    ComPtr<IUnknown> identity;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(identity.As(IID_IBaseFilter, &filter), S_OK);
    // One for identity and one for filter: the new object starts at zero, and the inner filter's
    // interface counts on the outer object.
    EXPECT_EQ(outer->Count(), 2);
    // Its pins count on the outer object too.
    IPin* pin = outer->inner->GetPin(0);
    pin->AddRef();
    EXPECT_EQ(outer->Count(), 3);
    pin->Release();
    // And every way back to IUnknown leads to the outer identity.
    ComPtr<IUnknown> back;
    ASSERT_EQ(filter.As(IID_IUnknown, &back), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
    back.Reset();
    filter.Reset();
    // The last reference goes here; the aggregator's destructor then releases the inner filter.
    identity.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// {0D5E7F21-93A4-4C6B-8E10-5B2F4A9C7D36}
constexpr IID IID_IExtra = {0x0D5E7F21, 0x93A4, 0x4C6B, {0x8E, 0x10, 0x5B, 0x2F, 0x4A, 0x9C, 0x7D, 0x36}};
struct IExtra : IUnknown {
    virtual int Extra() = 0;

protected:
    ~IExtra() = default;  // released, never deleted through the interface
};

// A sub-object that forwards to the filter's controlling unknown.
class ExtendedFilter final : public TempoFilter {
public:
    ExtendedFilter(IUnknown* outer, HRESULT* phr) : TempoFilter(outer, phr), m_extra(this) {}
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // Has to come before the id is compared, so that a null out gives E_POINTER for IID_IExtra
        // too.
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IExtra) return GetInterface(&m_extra, out);
        return TempoFilter::NonDelegatingQueryInterface(iid, out);
    }

private:
    class ExtraPart final : public IExtra {
    public:
        explicit ExtraPart(ExtendedFilter* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            return m_owner->GetOwner()->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return m_owner->GetOwner()->AddRef(); }
        ULONG Release() override { return m_owner->GetOwner()->Release(); }
        int Extra() override { return 42; }

    private:
        ExtendedFilter* m_owner;
    };
    ExtraPart m_extra;
};

TEST(TempoFilterIdentity, ADerivedClassAddsInterfacesOnTheSameIdentity) {
    ExtendedFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    ComPtr<IExtra> extra;
    ASSERT_EQ(ref.As(IID_IExtra, &extra), S_OK);
    EXPECT_EQ(extra->Extra(), 42);
    // Going back from the added interface must give the very pointer the test started from, which
    // works because ExtraPart forwards QueryInterface to the owner.
    ComPtr<IBaseFilter> back;
    ASSERT_EQ(extra.As(IID_IBaseFilter, &back), S_OK);
    EXPECT_EQ(back.Get(), ref.Get());
    EXPECT_EQ(ref->QueryInterface(IID_IExtra, nullptr), E_POINTER);
}

}  // namespace
