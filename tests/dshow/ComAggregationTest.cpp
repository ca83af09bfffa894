// Identity and reference counting of aggregated objects.
#include <gtest/gtest.h>

#include "platform/com/ComPtr.h"
#include "platform/com/ServerLock.h"
#include "platform/com/Unknown.h"

namespace {

// {9C1E5A0B-4D3F-4A62-8E71-2B6C0D9F4E85}
constexpr IID IID_IInnerThing = {0x9C1E5A0B, 0x4D3F, 0x4A62, {0x8E, 0x71, 0x2B, 0x6C, 0x0D, 0x9F, 0x4E, 0x85}};
// {B7D24F96-1A0C-4E3B-9F58-6E0A3C71D2B4}
constexpr IID IID_IOuterThing = {0xB7D24F96, 0x1A0C, 0x4E3B, {0x9F, 0x58, 0x6E, 0x0A, 0x3C, 0x71, 0xD2, 0xB4}};

struct IInnerThing : IUnknown {
    virtual int Inner() = 0;

protected:
    ~IInnerThing() = default;  // released, never deleted through the interface
};
struct IOuterThing : IUnknown {
    virtual int Outer() = 0;

protected:
    ~IOuterThing() = default;
};

// Carries two sets of IUnknown methods: calls through IInnerThing go to the owner given as outer,
// while the non-delegating ones act on this object alone.
class InnerObject final : public CUnknown, public IInnerThing {
public:
    explicit InnerObject(IUnknown* outer) : CUnknown("InnerObject", outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // The cast picks the IInnerThing base, so the untyped out pointer holds the address a
        // caller will use as that interface.
        if (iid == IID_IInnerThing) return GetInterface(static_cast<IInnerThing*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    int Inner() override { return 7; }
};

// Aggregates an InnerObject and answers its interface as its own.
class OuterObject final : public CUnknown, public IOuterThing {
public:
    OuterObject() : CUnknown("OuterObject", nullptr) {
        // Passing the outer's owner makes every AddRef, Release and QueryInterface made through
        // IInnerThing land on the outer object.
        auto* inner = new InnerObject(GetOwner());
        m_inner = inner->GetNonDelegatingUnknown();
        // A new object starts at a count of zero, so this takes the inner to 1. It must go through
        // the non-delegating unknown: a reference counted on the outer itself would keep the outer
        // from ever reaching zero.
        m_inner->AddRef();
    }
    // Drops the one reference taken in the constructor, which destroys the inner along with the
    // outer.
    ~OuterObject() override { m_inner->Release(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IOuterThing) return GetInterface(static_cast<IOuterThing*>(this), out);
        // The non-delegating unknown has to be asked here. A delegating QueryInterface would come
        // straight back to this method and recurse without end.
        if (iid == IID_IInnerThing) return m_inner->QueryInterface(iid, out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    int Outer() override { return 3; }
    IUnknown* InnerUnknown() const { return m_inner; }
    LONG Count() const { return m_cRef.load(); }

private:
    IUnknown* m_inner = nullptr;
};

TEST(ComAggregation, InnerInterfacesShareTheOuterIdentityAndCount) {
    const LONG before = CBaseObject::ObjectsActive();
    auto* outer = new OuterObject;
    // Two more, because the outer's constructor also creates the inner.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    ComPtr<IOuterThing> outerThing;
    // Takes the first reference, from 0 to 1. From here the smart pointers own the object, and the
    // raw outer pointer is valid only while one of them holds it.
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IOuterThing, outerThing.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(outer->Count(), 1);

    // Asking the outer for the inner's interface hands out the inner object,
    // whose references land on the outer count.
    ComPtr<IInnerThing> innerThing;
    ASSERT_EQ(outerThing.As(IID_IInnerThing, &innerThing), S_OK);
    EXPECT_EQ(innerThing->Inner(), 7);
    EXPECT_EQ(outer->Count(), 2);
    innerThing->AddRef();
    EXPECT_EQ(outer->Count(), 3);
    innerThing->Release();

    // From the inner interface every interface of the whole object is reachable,
    // and IUnknown is the outer's identity, not the inner's own unknown.
    ComPtr<IOuterThing> back;
    ASSERT_EQ(innerThing.As(IID_IOuterThing, &back), S_OK);
    EXPECT_EQ(back.Get(), outerThing.Get());
    ComPtr<IUnknown> identityFromInner;
    ComPtr<IUnknown> identityFromOuter;
    ASSERT_EQ(innerThing.As(IID_IUnknown, &identityFromInner), S_OK);
    ASSERT_EQ(outerThing.As(IID_IUnknown, &identityFromOuter), S_OK);
    EXPECT_EQ(identityFromInner.Get(), identityFromOuter.Get());
    EXPECT_NE(identityFromInner.Get(), outer->InnerUnknown());

    // The inner's non-delegating unknown answers for itself only.
    ComPtr<IOuterThing> none;
    // A delegating call would have reached the outer and returned S_OK.
    EXPECT_EQ(outer->InnerUnknown()->QueryInterface(IID_IOuterThing, none.ReleaseAndGetVoidAddress()), E_NOINTERFACE);
    EXPECT_FALSE(none);

    back.Reset();
    identityFromInner.Reset();
    identityFromOuter.Reset();
    innerThing.Reset();
    // Five references were held, one for each pointer; this releases the last, so outer dangles
    // afterwards.
    outerThing.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ComAggregation, NullOutPointersAndUnknownInterfacesAreRefused) {
    auto* outer = new OuterObject;
    ComPtr<IUnknown> keep;
    ASSERT_EQ(outer->NonDelegatingQueryInterface(IID_IUnknown, keep.ReleaseAndGetVoidAddress()), S_OK);
    EXPECT_EQ(keep->QueryInterface(IID_IOuterThing, nullptr), E_POINTER);
    // {00000000-0000-0000-0000-000000000001}: nothing answers it.
    constexpr IID unknownIid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // Starts non-null so that the check below proves the failed query cleared it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(keep->QueryInterface(unknownIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(ComAggregation, ServerLocksCountUpAndDown) {
    // The lock count is shared by the whole process, so the checks are relative to its starting
    // value.
    const LONG before = ComServerLocks();
    EXPECT_EQ(ComLockServer(1), before + 1);
    EXPECT_EQ(ComLockServer(1), before + 2);
    EXPECT_EQ(ComLockServer(0), before + 1);
    EXPECT_EQ(ComLockServer(0), before);
}

}  // namespace
