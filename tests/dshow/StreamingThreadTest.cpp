// A streaming thread kept from graph to graph: what each graph's filter and
// renderer get must be what a thread of the source's own would have delivered.
#include <chrono>
#include <thread>

#include "platform/dshow/StreamingThread.h"
#include "tests/dshow/TestGraph.h"

namespace {

using dshowtest::Chain;
using dshowtest::RampBytes;
using dshowtest::RecordingFilter;

constexpr LONG FramesPerSample = 1024;
constexpr LONG BytesPerSample = FramesPerSample * 4;  // 16-bit stereo

// Plays bytes from memory (or zeros without end) and notes the thread it is read on.
class NotingProvider final : public IPcmProvider {
public:
    explicit NotingProvider(std::vector<BYTE> audio, bool endless = false)
        : m_memory(std::move(audio)), m_endless(endless) {}
    long ReadFrames(BYTE* buffer, long maxBytes) override {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_readers.push_back(std::this_thread::get_id());
        }
        if (!m_endless) return m_memory.ReadFrames(buffer, maxBytes);
        std::memset(buffer, 0, static_cast<std::size_t>(maxBytes));
        return maxBytes;
    }
    // The one thread every read came on; a default id when there were none or several.
    std::thread::id Reader() {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const std::thread::id& id : m_readers)
            if (id != m_readers.front()) return {};
        return m_readers.empty() ? std::thread::id{} : m_readers.front();
    }

private:
    CMemoryPcmProvider m_memory;
    const bool m_endless;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_readers;
};

struct Track {
    Track(std::vector<BYTE> audio, bool endless = false) {
        auto made = std::make_unique<NotingProvider>(std::move(audio), endless);
        provider = made.get();
        HRESULT hr = S_OK;
        chain = std::make_unique<Chain<RecordingFilter>>(dshowtest::Stereo16(), std::move(made), FramesPerSample,
                                                         new RecordingFilter(&hr), L"Middle");
        EXPECT_EQ(hr, S_OK);
        chain->renderer->SetKeepData(true);
    }
    // Plays to the end; false when the graph did not complete.
    bool Play() {
        if (chain->ConnectAll() != S_OK || chain->control->Run() != S_OK) return false;
        LONG code = 0;
        const bool completed = chain->events->WaitForCompletion(10000, &code) == S_OK && code == EC_COMPLETE;
        return chain->control->Stop() == S_OK && completed;
    }
    NotingProvider* provider = nullptr;
    std::unique_ptr<Chain<RecordingFilter>> chain;
};

TEST(KeptStreamingThread, SuccessiveGraphsGetWhatTheirOwnThreadWouldDeliver) {
    auto kept = std::make_shared<CStreamingThread>();
    std::thread::id firstReader;
    // Sizes that end on a whole sample, a short one, and a single short sample.
    const std::size_t sizes[] = {4 * BytesPerSample, 10 * BytesPerSample + 100, 100, 3 * BytesPerSample};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        const std::vector<BYTE> audio = RampBytes(bytes);
        Track own(audio);
        ASSERT_TRUE(own.Play());
        Track lent(audio);
        lent.chain->source->UseStreamingThread(kept);
        ASSERT_TRUE(lent.Play());
        EXPECT_TRUE(lent.chain->source->StreamsOnLentThread());
        EXPECT_FALSE(kept->Busy());  // Stop gave it back

        EXPECT_EQ(lent.chain->renderer->ReceivedData(), audio);
        EXPECT_EQ(lent.chain->renderer->SampleCount(), own.chain->renderer->SampleCount());
        EXPECT_EQ(lent.chain->renderer->EndOfStreamCount(), 1);
        EXPECT_EQ(lent.chain->middle->Buffers().size(), own.chain->middle->Buffers().size());
        EXPECT_EQ(lent.chain->middle->starts, 1);
        EXPECT_EQ(lent.chain->middle->stops, 1);
        // Every graph streamed on the one kept thread, not on the caller's. (The
        // own threads' ids say nothing: an ended thread's id may come again.)
        const std::thread::id reader = lent.provider->Reader();
        EXPECT_NE(reader, std::thread::id{});
        EXPECT_NE(reader, std::this_thread::get_id());
        if (firstReader == std::thread::id{}) firstReader = reader;
        EXPECT_EQ(reader, firstReader);
    }
}

TEST(KeptStreamingThread, StopEndsAnEndlessStreamAndTheThreadServesTheNextGraph) {
    auto kept = std::make_shared<CStreamingThread>();
    Track endless({}, true);
    endless.chain->source->UseStreamingThread(kept);
    ASSERT_EQ(endless.chain->ConnectAll(), S_OK);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(endless.chain->control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(endless.chain->events->WaitForCompletion(20, &code), E_ABORT);
        ASSERT_EQ(endless.chain->control->Stop(), S_OK);
        EXPECT_FALSE(kept->Busy());
    }
    EXPECT_GT(endless.chain->renderer->SampleCount(), 0);
    EXPECT_EQ(endless.chain->renderer->EndOfStreamCount(), 0);

    const std::vector<BYTE> audio = RampBytes(5 * BytesPerSample + 8);
    Track next(audio);
    next.chain->source->UseStreamingThread(kept);
    ASSERT_TRUE(next.Play());
    EXPECT_EQ(next.chain->renderer->ReceivedData(), audio);
    EXPECT_EQ(next.provider->Reader(), endless.provider->Reader());
}

// Two graphs playing at once cannot share the thread: the second gets its own.
TEST(KeptStreamingThread, AThreadStillLentOutIsPassedOver) {
    auto kept = std::make_shared<CStreamingThread>();
    Track busy({}, true);
    busy.chain->source->UseStreamingThread(kept);
    ASSERT_EQ(busy.chain->ConnectAll(), S_OK);
    ASSERT_EQ(busy.chain->control->Run(), S_OK);
    EXPECT_TRUE(kept->Busy());

    const std::vector<BYTE> audio = RampBytes(6 * BytesPerSample + 40);
    Track second(audio);
    second.chain->source->UseStreamingThread(kept);
    ASSERT_TRUE(second.Play());
    EXPECT_FALSE(second.chain->source->StreamsOnLentThread());
    EXPECT_EQ(second.chain->renderer->ReceivedData(), audio);
    EXPECT_NE(second.provider->Reader(), std::thread::id{});
    EXPECT_NE(second.provider->Reader(), busy.provider->Reader());

    ASSERT_EQ(busy.chain->control->Stop(), S_OK);
    EXPECT_TRUE(busy.chain->source->StreamsOnLentThread());
    EXPECT_FALSE(kept->Busy());
}

TEST(KeptStreamingThread, JoinWaitsForTheLoopAndShowsWhatItWrote) {
    CStreamingThread kept;
    kept.Join();  // nothing started: returns at once
    std::vector<int> written;
    std::atomic<bool> release{false};
    ASSERT_TRUE(kept.Start([&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        written.assign(1000, 7);
    }));
    EXPECT_FALSE(kept.Start([] {})) << "a second loop while the first is not joined";
    EXPECT_TRUE(kept.Busy());
    release = true;
    kept.Join();
    EXPECT_EQ(written, std::vector<int>(1000, 7));
    EXPECT_FALSE(kept.Busy());
    bool again = false;
    ASSERT_TRUE(kept.Start([&] { again = true; }));
    kept.Join();
    EXPECT_TRUE(again);
}

// Destroyed with a loop still running, it waits for the loop rather than cut it off.
TEST(KeptStreamingThread, DestructionWaitsForTheLoopInProgress) {
    std::atomic<bool> finished{false};
    {
        CStreamingThread kept;
        ASSERT_TRUE(kept.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
        }));
    }
    EXPECT_TRUE(finished.load());
}

}  // namespace
