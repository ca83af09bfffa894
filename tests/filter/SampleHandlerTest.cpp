// Widening and pushing single media samples, called the way the in-place base
// calls the filter.
#include <bit>
#include <new>

#include "filter/PcmWidening.h"
#include "graph/AdapterNode.h"
#include "filter/PluginNode.h"
#include "tests/filter/FilterTestSupport.h"

namespace {

// Lets a test make the filter's per-sample buffer allocation fail.
thread_local bool failNothrowArrayNew = false;

}  // namespace

// Replaces the program's non-throwing array new, so it has to stand in the global namespace. The
// flag is per thread, so allocations on other threads still succeed while a test makes its own
// fail. Vectors use the ordinary operator new and are not affected.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowArrayNew) return nullptr;
    try {
        // Taking the memory from the ordinary array new keeps it matched with the ordinary
        // delete[]. That operator throws on failure, and an exception leaving this noexcept
        // function would end the process, so it is turned into null.
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using filtertest::MakeFilter;
using filtertest::Pcm;
using filtertest::SampleMaker;

TEST(WidenPcm, ConvertsOrRefuses) {
    struct Case {
        const char* what;
        std::int32_t bits;
        std::vector<std::uint8_t> bytes;
        std::uint32_t capacity;
        std::int32_t result;
        std::vector<std::int16_t> samples;
    };
    const std::vector<Case> cases = {
        {"8-bit centre and extremes", 8, {128, 0, 255}, 3, 1, {0, -128, 127}},
        {"16-bit little-endian", 16, {0x34, 0x12, 0x00, 0x80, 0xFF, 0x7F}, 3, 1, {0x1234, -32768, 32767}},
        {"16-bit odd trailing byte unused", 16, {0x01, 0x00, 0x99}, 1, 1, {1}},
        {"8-bit capacity too small", 8, {1, 2, 3}, 2, 0, {}},
        {"16-bit capacity too small", 16, {1, 0, 2, 0}, 1, 0, {}},
        {"8-bit length 0", 8, {}, 4, 0, {}},
        {"16-bit length 0", 16, {}, 4, 0, {}},
        {"24-bit", 24, {1, 2, 3}, 4, 0, {}},
    };
    for (const Case& c : cases) {
        // One guard sample beyond what the case expects to be written.
        std::vector<std::int16_t> out(c.samples.size() + 1, 0x5A5A);
        const std::vector<std::uint8_t> source = c.bytes;
        EXPECT_EQ(widenPcm(c.bits, source.data(), static_cast<std::uint32_t>(source.size()), out.data(), c.capacity),
                  c.result)
            << c.what;
        for (std::size_t i = 0; i < c.samples.size(); ++i) EXPECT_EQ(out[i], c.samples[i]) << c.what;
        EXPECT_EQ(out.back(), 0x5A5A) << c.what;
    }
}

// A filter with a chain and a connection format, driven sample by sample.
struct HandlerFixture : ::testing::Test {
    // Each call makes a new filter and chain, so tests that loop over cases start again from an
    // empty queue. The type is set before the chain is built, and the reference in ref is what
    // keeps the raw filter pointer valid.
    void Prepare(WORD channels, DWORD rate, WORD bits) {
        ref = MakeFilter(&filter);
        const CMediaType type = Pcm(channels, rate, bits);
        filter->SetMediaType(PINDIR_INPUT, &type);
        ASSERT_EQ(filter->buildChain(), S_OK);
    }
    // Counts single samples over all channels, not frames, and needs a built chain because it
    // reads through the adapter.
    std::int64_t SamplesQueued() const { return filter->adapter->queue.writer.count; }

    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref;
    SampleMaker samples{8192};
};

TEST_F(HandlerFixture, PushesWholeFramesOnlyAndLeavesTheSampleAlone) {
    Prepare(2, 44100, 16);
    std::vector<BYTE> payload(4002);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 13);
    ComPtr<IMediaSample> sample = samples.Make(payload);
    EXPECT_EQ(filter->Transform(sample.Get()), S_OK);
    // 1000 frames of 2 samples; the last 2 bytes are not a frame.
    EXPECT_EQ(SamplesQueued(), 2000);
    EXPECT_EQ(filter->adapter->channelCount, 2);
    EXPECT_EQ(filter->adapter->sampleRate, 44100.0f);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The filter works in place, so the buffer is read back to show that widening left no trace in
    // it.
    EXPECT_EQ(std::vector<BYTE>(data, data + payload.size()), payload);
    EXPECT_EQ(sample->GetActualDataLength(), 4002);
}

TEST_F(HandlerFixture, EightBitMonoPushesOneSamplePerByte) {
    // One channel of 8 bits makes a frame one byte, so even an odd length has no partial frame.
    Prepare(1, 8000, 8);
    EXPECT_EQ(filter->Transform(samples.Make(std::vector<BYTE>(801, 128)).Get()), S_OK);
    EXPECT_EQ(SamplesQueued(), 801);
}

TEST_F(HandlerFixture, AnEmptySampleChangesNothing) {
    Prepare(2, 44100, 16);
    EXPECT_EQ(filter->Transform(samples.Make({}).Get()), S_OK);
    // Not even the adapter's format was touched.
    EXPECT_EQ(filter->adapter->channelCount, 0);
    EXPECT_EQ(SamplesQueued(), 0);
    EXPECT_EQ(filter->settled.load(), 0);
    EXPECT_EQ(filter->stopped.load(), 0);
}

TEST_F(HandlerFixture, ZeroChannelsPushNothing) {
    Prepare(0, 44100, 16);
    // 0 channels x 16 bits give a frame size of 0, so no frame count can be had by dividing the
    // 400 bytes by it.
    EXPECT_EQ(filter->blockAlign, 0);
    EXPECT_EQ(filter->Transform(samples.Make(std::vector<BYTE>(400, 1)).Get()), S_OK);
    EXPECT_EQ(SamplesQueued(), 0);
}

TEST_F(HandlerFixture, ZeroHertzIsPushedWithoutHarm) {
    Prepare(2, 0, 16);
    EXPECT_EQ(filter->Transform(samples.Make(std::vector<BYTE>(4096, 1)).Get()), S_OK);
    // The rate plays no part in the count: 4096 bytes / 4 per frame = 1024 frames, or 2048
    // samples.
    EXPECT_EQ(SamplesQueued(), 2048);
}

// 8-bit samples are widened into a buffer of the filter's; 16-bit ones in this
// machine's byte order are pushed from the sample itself and need none.
TEST_F(HandlerFixture, AFailedAllocationLetsTheSampleGoByUnanalysed) {
    struct Case {
        WORD bits;
        std::int64_t queuedAfterFailure;
        std::int64_t queuedPerSample;
    };
    const bool littleEndian = std::endian::native == std::endian::little;
    // The 4096 bytes hold 4096 samples at 8 bits and 2048 at 16. On a big-endian machine 16-bit
    // input needs the buffer too, so its failed call queues nothing.
    const Case cases[] = {{8, 0, 4096}, {16, littleEndian ? 2048 : 0, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Prepare(2, 44100, c.bits);
        ComPtr<IMediaSample> sample = samples.Make(std::vector<BYTE>(4096, 7));
        // Set only around the one call, after the sample exists, and cleared before any check can
        // run.
        failNothrowArrayNew = true;
        const HRESULT hr = filter->Transform(sample.Get());
        failNothrowArrayNew = false;
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(SamplesQueued(), c.queuedAfterFailure);
        // The next sample is pushed as usual.
        EXPECT_EQ(filter->Transform(sample.Get()), S_OK);
        // At 8 bits this is 0 + 4096; at 16 bits on a little-endian machine, 2048 + 2048.
        EXPECT_EQ(SamplesQueued(), c.queuedAfterFailure + c.queuedPerSample);
    }
}

// A media sample over bytes of a test's own, at any address.
class BorrowedSample final : public IMediaSample {
public:
    // Neither copies nor owns the bytes, so they must outlive the sample.
    BorrowedSample(BYTE* data, LONG length) : m_data(data), m_length(length) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IMediaSample) return E_NOINTERFACE;
        *out = static_cast<IMediaSample*>(this);
        return S_OK;
    }
    // The object lives on the test's stack, so references are not counted and Release never
    // deletes it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetPointer(BYTE** buffer) override {
        *buffer = m_data;
        return S_OK;
    }
    LONG GetSize() override { return m_length; }
    LONG GetActualDataLength() override { return m_length; }
    HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }

private:
    BYTE* const m_data;
    const LONG m_length;
};

// Whether the samples go as they are (an aligned buffer) or through the widening
// (an odd address), the queue gets the widened values, sample for sample.
TEST_F(HandlerFixture, SixteenBitSamplesQueueTheirWidenedValuesAtAnyAddress) {
    std::vector<BYTE> payload(2 * 3000 + 1);
    // The i / 256 term shifts the pattern every 256 bytes; without it the bytes would repeat and a
    // misplaced run could go unnoticed.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 37 + i / 256);
    for (std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(offset);
        Prepare(2, 44100, 16);
        // 6000 bytes from offset 1 end exactly at the payload's 6001st byte.
        const LONG length = 4 * 1500;  // 1500 stereo frames
        BorrowedSample sample(payload.data() + offset, length);
        std::vector<std::int16_t> widened(length / 2);
        ASSERT_EQ(widenPcm(16, payload.data() + offset, length, widened.data(), length / 2), 1);
        EXPECT_EQ(filter->Transform(&sample), S_OK);
        ASSERT_EQ(SamplesQueued(), length / 2);
        const std::vector<float>& ring = filter->adapter->queue.rings.at(0);
        // Guards the indexing below, and shows that the 3000 samples fit without wrapping, so
        // sample k of the fresh queue sits at index k.
        ASSERT_GE(ring.size(), widened.size());
        // The factor is 1 / 32768. At offset 0 the second sample comes from bytes 74 and 111, that
        // is 0x6F4A = 28490, and is queued as about 0.8694.
        for (std::size_t k = 0; k < widened.size(); ++k)
            ASSERT_EQ(ring[k], static_cast<float>(widened[k]) * 3.0517578125e-05f) << k;
    }
}

TEST(TempoFilterHandler, WithoutAChainEverySamplePassesUntouched) {
    TempoFilter* filter = nullptr;
    ComPtr<IBaseFilter> ref = MakeFilter(&filter);
    const CMediaType type = Pcm(2, 44100, 16);
    filter->SetMediaType(PINDIR_INPUT, &type);
    SampleMaker samples(4096);
    EXPECT_FALSE(filter->hasChain());
    EXPECT_EQ(filter->Transform(samples.Make(std::vector<BYTE>(4096, 3)).Get()), S_OK);
    ASSERT_EQ(filter->buildChain(), S_OK);
    EXPECT_TRUE(filter->hasChain());
    // Teardown drops the chain but not the filter, so a later sample takes the same path as one
    // before the chain was built.
    filter->teardown();
    EXPECT_FALSE(filter->hasChain());
    EXPECT_EQ(filter->Transform(samples.Make(std::vector<BYTE>(4096, 3)).Get()), S_OK);
}

}  // namespace
