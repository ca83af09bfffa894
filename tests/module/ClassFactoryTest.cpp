// The module's class factory and the filter object's identity, as a host sees them
// through DllGetClassObject: which classes and interfaces are served, one identity and
// one reference count across all interfaces, aggregation, and when the module may go.
#include <atomic>

#include "contract/KadrelProgress.h"
#include "platform/dshow/DShowTypes.h"
#include "platform/win/WinBool.h"
#include "tests/module/ModuleTestSupport.h"

namespace {

// The refusal for a class the module does not serve has the platform's own value.
static_assert(CLASS_E_CLASSNOTAVAILABLE == static_cast<HRESULT>(0x80040111u));

using moduletest::kFilterClass;
using moduletest::kOtherClass;
using moduletest::ModuleTest;

using ClassFactoryTest = ModuleTest;

// Each row is one request to the module's entry point. Successful rows give their reference
// straight back, so the unload check after the loop can only be upset by an object that some
// request left alive.
TEST_F(ClassFactoryTest, ServesOnlyTheFilterClassAsAFactory) {
    struct Case {
        const char* what;
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"factory of the filter", kFilterClass, IID_IClassFactory, S_OK},
        {"unknown of the factory", kFilterClass, IID_IUnknown, S_OK},
        {"another class", kOtherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"another interface", kFilterClass, IID_IBaseFilter, E_NOINTERFACE},
        // The interface is checked before the class is looked up.
        {"another class and interface", kOtherClass, IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // The marker is a non-null address that is not dereferenced. With null as the starting
        // value, the check on refused rows could not tell a cleared pointer from an untouched one.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(module.getClassObject(c.clsid, c.iid, &out), c.expected) << c.what;
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr) << c.what;
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
    // Class and interface are both valid here, so the missing out pointer alone decides the
    // result.
    EXPECT_EQ(module.getClassObject(kFilterClass, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "a refused request left an object behind";
}

TEST_F(ClassFactoryTest, FactoryMakesTheFilterOnlyForInterfacesItHas) {
    ComPtr<IClassFactory> f = factory();
    ASSERT_TRUE(f);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(f.As(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(f.As(IID_IClassFactory, &unknown), S_OK);
    // The refusal must also leave `unknown` empty. It is still in scope at the last check, and a
    // factory reference kept in it from the line before would make that check see S_FALSE.
    EXPECT_EQ(f.As(IID_IBaseFilter, &unknown), E_NOINTERFACE);

    // The pointer is written through a void address into a ComPtr of IUnknown without conversion,
    // which works because each of these interfaces begins with IUnknown's methods. Each filter is
    // released at the end of its round.
    for (const IID* iid : {&IID_IBaseFilter, &IID_IUnknown, &IID_IMetadataAcquirer, &IID_IAcquirerStrings}) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(f->CreateInstance(nullptr, *iid, object.ReleaseAndGetVoidAddress()), S_OK);
        EXPECT_TRUE(object);
    }
    // The factory itself has IClassFactory, so this shows that the request is answered by the new
    // object and not by its maker.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A live factory keeps the module in use, so it has to go before the unload check can say
    // anything about the filter.
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "a refused creation left the object alive";
}

// COM demands a stable address only for IUnknown. The comparisons of the other interfaces are
// stricter: they also expect the same pointer whichever interface the query starts from, so an
// implementation that makes a new interface object per query would fail here.
TEST_F(ClassFactoryTest, EveryInterfaceAnswersWithOneIdentity) {
    ComPtr<IBaseFilter> filter = create<IBaseFilter>(IID_IBaseFilter);
    ASSERT_TRUE(filter);
    const ComPtr<IUnknown> identity = query<IUnknown>(filter, IID_IUnknown);
    const ComPtr<IMetadataAcquirer> acquirer = query<IMetadataAcquirer>(filter, IID_IMetadataAcquirer);
    const ComPtr<IAcquirerStrings> strings = query<IAcquirerStrings>(filter, IID_IAcquirerStrings);
    const ComPtr<IKadrelProgress> progress = query<IKadrelProgress>(filter, IID_IKadrelProgress);
    ASSERT_TRUE(identity && acquirer && strings && progress);

    // Each host interface leads to the other, to the filter's own and to the one unknown.
    EXPECT_EQ(query<IUnknown>(acquirer, IID_IUnknown).Get(), identity.Get());
    EXPECT_EQ(query<IUnknown>(strings, IID_IUnknown).Get(), identity.Get());
    EXPECT_EQ(query<IAcquirerStrings>(acquirer, IID_IAcquirerStrings).Get(), strings.Get());
    EXPECT_EQ(query<IMetadataAcquirer>(strings, IID_IMetadataAcquirer).Get(), acquirer.Get());
    EXPECT_EQ(query<IBaseFilter>(acquirer, IID_IBaseFilter).Get(), filter.Get());
    EXPECT_EQ(query<IBaseFilter>(strings, IID_IBaseFilter).Get(), filter.Get());
    EXPECT_EQ(query<IMetadataAcquirer>(identity, IID_IMetadataAcquirer).Get(), acquirer.Get());
    EXPECT_EQ(query<IUnknown>(progress, IID_IUnknown).Get(), identity.Get());
    EXPECT_EQ(query<IKadrelProgress>(acquirer, IID_IKadrelProgress).Get(), progress.Get());
    EXPECT_EQ(query<IBaseFilter>(progress, IID_IBaseFilter).Get(), filter.Get());
    // IMediaFilter and IPersist are bases of IBaseFilter, so a host interface must reach them too.
    // Only their presence is checked, not their address.
    EXPECT_TRUE(query<IMediaFilter>(acquirer, IID_IMediaFilter));
    EXPECT_TRUE(query<IPersist>(strings, IID_IPersist));
    CLSID reported{};
    EXPECT_EQ(filter->GetClassID(&reported), S_OK);
    EXPECT_TRUE(IsEqualGUID(reported, kFilterClass));

    // The casts pick the IUnknown part of each interface, so the refusals are tried through five
    // separate entry points instead of five times through one.
    for (IUnknown* face :
         {static_cast<IUnknown*>(acquirer.Get()), static_cast<IUnknown*>(strings.Get()),
          static_cast<IUnknown*>(progress.Get()), identity.Get(), static_cast<IUnknown*>(filter.Get())}) {
        void* out = reinterpret_cast<void*>(0x1);
        // A class identifier serves as an interface identifier that the object does not know.
        EXPECT_EQ(face->QueryInterface(kFilterClass, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(face->QueryInterface(IID_IMetadataAcquirer, nullptr), E_POINTER);
    }
}

TEST_F(ClassFactoryTest, AllInterfacesShareOneReferenceCount) {
    ComPtr<IBaseFilter> filter = create<IBaseFilter>(IID_IBaseFilter);
    ASSERT_TRUE(filter);
    // Detach hands the reference to a raw pointer, so the counts below change only where the test
    // calls AddRef or Release. Each raw pointer must be released by hand.
    IMetadataAcquirer* acquirer = query<IMetadataAcquirer>(filter, IID_IMetadataAcquirer).Detach();
    IAcquirerStrings* strings = query<IAcquirerStrings>(filter, IID_IAcquirerStrings).Detach();
    ASSERT_TRUE(acquirer != nullptr && strings != nullptr);

    // Held now: the ComPtr, acquirer and strings.
    EXPECT_EQ(acquirer->AddRef(), 4u);
    EXPECT_EQ(strings->Release(), 3u);  // the AddRef through acquirer shows through strings
    // The pairs are crossed on purpose: a reference added through filter is dropped through
    // acquirer, and one added through strings is dropped through filter. Separate counts per
    // interface would give other numbers.
    EXPECT_EQ(filter->AddRef(), 4u);
    EXPECT_EQ(acquirer->Release(), 3u);
    EXPECT_EQ(strings->AddRef(), 4u);
    EXPECT_EQ(filter->Release(), 3u);
    // From here the three original references go, 3 to 2 to 1 to 0. The ComPtr is detached for the
    // last one, since its destructor would otherwise release a destroyed object.
    EXPECT_EQ(strings->Release(), 2u);
    EXPECT_EQ(acquirer->Release(), 1u);
    EXPECT_EQ(filter.Detach()->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "the last release did not destroy the object";
}

TEST_F(ClassFactoryTest, ModuleStaysWhileAnObjectOrALockLives) {
    ASSERT_EQ(module.canUnloadNow(), S_OK);

    // A factory is an object of the module, and so is every filter it made.
    ComPtr<IClassFactory> f = factory();
    ASSERT_TRUE(f);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    ComPtr<IUnknown> first, second;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, first.ReleaseAndGetVoidAddress()), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, second.ReleaseAndGetVoidAddress()), S_OK);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    first.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    second.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK);

    // A server lock outlives the factory that took it.
    f = factory();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    // Locks belong to the module and not to a factory: both were taken through one factory and are
    // undone through two later ones, 2 to 1 to 0. Each factory is reset before the check because
    // it would hold the module by itself.
    f = factory();
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "one of two locks is still held";
    f = factory();
    EXPECT_EQ(f->LockServer(FALSE), S_OK);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// An object that aggregates the filter: it hands out its own identity and passes
// every other request to the inner object's non-delegating unknown.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // Identity requests are answered above and not counted, so the counter shows just the
        // requests passed on. No reference is added here, because the inner object's interfaces
        // add theirs to the outer object themselves.
        ++delegated;
        return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }  // lives on the test's stack

    // Starts at 1 for the test's own hold, so a count of 2 means one interface is out.
    std::atomic<ULONG> references{1};
    int delegated = 0;
    IUnknown* inner = nullptr;  // the filter's non-delegating unknown, owned
};

TEST_F(ClassFactoryTest, AggregatedFilterDelegatesToItsOuterObject) {
    ComPtr<IClassFactory> f = factory();
    ASSERT_TRUE(f);
    Outer outer;
    void* out = nullptr;
    ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, &out), S_OK);
    ASSERT_NE(out, nullptr);
    outer.inner = static_cast<IUnknown*>(out);
    // If both were the same object, the outer QueryInterface would pass a request to itself
    // without end.
    EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.references.load(), 1u) << "creating the inner object must not hold the outer";

    // Interfaces got from the inner object count on, and answer for, the outer one.
    void* raw = nullptr;
    // This goes to the inner unknown directly, so the delegation counter stays at 0 until the host
    // interfaces are queried below.
    ASSERT_EQ(outer.inner->QueryInterface(IID_IMetadataAcquirer, &raw), S_OK);
    auto* acquirer = static_cast<IMetadataAcquirer*>(raw);
    EXPECT_EQ(outer.references.load(), 2u);
    EXPECT_EQ(acquirer->AddRef(), 3u);
    EXPECT_EQ(acquirer->Release(), 2u);

    ASSERT_EQ(acquirer->QueryInterface(IID_IUnknown, &raw), S_OK);
    EXPECT_EQ(raw, static_cast<void*>(&outer));
    // Gives back the reference that the identity query added, taking the count from 3 to 2.
    outer.Release();
    ASSERT_EQ(acquirer->QueryInterface(IID_IAcquirerStrings, &raw), S_OK);
    EXPECT_EQ(outer.delegated, 1) << "the host interfaces must ask the outer object";
    auto* strings = static_cast<IAcquirerStrings*>(raw);
    ASSERT_EQ(strings->QueryInterface(IID_IBaseFilter, &raw), S_OK);
    auto* filter = static_cast<IBaseFilter*>(raw);
    EXPECT_EQ(outer.delegated, 2);
    // One for the test itself plus acquirer, strings and filter.
    EXPECT_EQ(outer.references.load(), 4u);
    std::int32_t kind = 0;
    EXPECT_EQ(acquirer->GetKind(&kind), 1);
    EXPECT_EQ(kind, 3);

    filter->Release();
    strings->Release();
    acquirer->Release();
    EXPECT_EQ(outer.references.load(), 1u);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "the outer object still holds the filter";
    // Creation gave one reference on the inner unknown, counted apart from the outer object's, so
    // a single release destroys the filter.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// An outer object needs the non-delegating unknown to control the inner one's life, so creation
// with an outer object must refuse any first interface but IUnknown. Any failure code is accepted,
// but the pointer must be cleared and the outer count left at 1.
TEST_F(ClassFactoryTest, AggregationAsksForTheInnerUnknownOnly) {
    ComPtr<IClassFactory> f = factory();
    ASSERT_TRUE(f);
    Outer outer;
    for (const IID* iid : {&IID_IBaseFilter, &IID_IMetadataAcquirer}) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_TRUE(FAILED(f->CreateInstance(&outer, *iid, &out)));
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(outer.references.load(), 1u);
    f.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK) << "a refused aggregation left an object behind";
}

}  // namespace
