#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "TestNodes.h"
#include "graph/AdapterNode.h"
#include "graph/InputNode.h"

namespace {

bool nothingShared() { return graphResourceUses() == 0 && !graphLockExists() && theBufferPool() == nullptr; }

class GraphLifetime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nothingShared()) << "an earlier test left graph objects alive"; }
    void TearDown() override { EXPECT_TRUE(nothingShared()); }
};

TEST_F(GraphLifetime, NodesKeepTheLockAndTheirInputsKeepThePool) {
    auto portless = std::make_unique<RecordingNode>("portless", 0, SampleStream, 0, SampleStream);
    EXPECT_TRUE(graphLockExists());
    EXPECT_EQ(theBufferPool(), nullptr);  // only an input port creates the pool
    auto reader = std::make_unique<RecordingNode>("reader", 1, SampleStream, 0, SampleStream);
    BufferPool* pool = theBufferPool();
    ASSERT_NE(pool, nullptr);
    auto other = std::make_unique<RecordingNode>("other", 1, SampleStream, 0, SampleStream);
    EXPECT_EQ(theBufferPool(), pool);  // one pool for every graph
    EXPECT_EQ(graphResourceUses(), 3);

    reader.reset();
    portless.reset();
    EXPECT_EQ(theBufferPool(), pool);
    EXPECT_TRUE(graphLockExists());
    other.reset();
}

TEST_F(GraphLifetime, AHolderKeepsTheLockPastTheLastNode) {
    auto node = std::make_unique<RecordingNode>("node", 1, SampleStream, 0, SampleStream);
    {
        GraphLockHolder hold;
        node.reset();  // destroyed while the lock is held
        EXPECT_TRUE(graphLockExists());
        EXPECT_EQ(graphResourceUses(), 1);
        GraphLockHolder nested;  // re-entry on the holding thread: the outer hold's use suffices
        EXPECT_EQ(graphResourceUses(), 1);
        EXPECT_EQ(GraphLockHolder::depthOnThisThread(), 2u);
    }
    EXPECT_FALSE(graphLockExists());
    EXPECT_EQ(GraphLockHolder::depthOnThisThread(), 0u);
}

// Whether the thread `tid` of this process sleeps in the kernel (state S): for a
// thread that has nothing to wait for but a mutex, that it waits for the mutex.
bool sleepsInTheKernel(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');  // the state follows the command name
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// A nested holder ending must not let the lock go while the outer one holds it:
// another thread gets in only once the outermost holder has ended. The check runs
// only once the other thread is seen waiting for the lock (or has wrongly got in).
TEST_F(GraphLifetime, TheLockStaysHeldUntilTheOutermostHolderEnds) {
    std::atomic<bool> entered{false};
    std::atomic<pid_t> otherTid{0};
    std::latch started(1);
    std::thread other;
    {
        GraphLockHolder outer;
        {
            GraphLockHolder nested;
            GraphLockHolder deeper;
        }
        other = std::thread([&] {
            otherTid = static_cast<pid_t>(::syscall(SYS_gettid));
            started.count_down();
            GraphLockHolder hold;
            EXPECT_EQ(GraphLockHolder::depthOnThisThread(), 1u);  // the other thread's own count
            entered = true;
        });
        started.wait();
        while (!entered.load() && !sleepsInTheKernel(otherTid.load())) std::this_thread::yield();
        EXPECT_FALSE(entered.load()) << "another thread entered while the outer holder held the lock";
    }
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST_F(GraphLifetime, AChainOwnersUseKeepsThePoolAndTablesBetweenChains) {
    GraphResourcesHold chainUse;
    BufferPool* pool = nullptr;
    {
        AdapterNode adapter("Adapter1");
        pool = theBufferPool();
        ASSERT_NE(pool, nullptr);
        pool->appendSineTable(std::make_unique<SineTable>(512, 386));
    }
    EXPECT_EQ(theBufferPool(), pool);
    EXPECT_EQ(pool->sineTableCount(), 1);
    EXPECT_TRUE(graphLockExists());
}

TEST_F(GraphLifetime, LockIsCreatedAgainAfterTheLastUserWent) {
    { RecordingNode first("first", 1, SampleStream, 0, SampleStream); }
    EXPECT_TRUE(nothingShared());
    RecordingNode second("second", 1, SampleStream, 0, SampleStream);
    EXPECT_TRUE(graphLockExists());
    EXPECT_NE(theBufferPool(), nullptr);
}

// Two streaming threads, each building, pushing through and destroying chains
// of its own, share the lock and the pool; the last chain takes them along.
TEST_F(GraphLifetime, ChainsOnTwoThreadsShareAndReleaseTheResources) {
    auto stream = [] {
        for (int round = 0; round < 20; ++round) {
            GraphResourcesHold chainUse;
            auto input = std::make_unique<InputNode>("Input");
            auto adapter = std::make_unique<AdapterNode>("Adapter1");
            adapter->attach(input.get(), 0);
            std::vector<std::int16_t> samples(2 * 1500, 1000);
            for (int push = 0; push < 10; ++push) {
                adapter->setChannelCount(2);
                adapter->setSampleRate(44100.0f);
                adapter->pushPcm16(samples.data(), 1500);
            }
            GraphLockHolder hold;
            input.reset();
            adapter.reset();
        }
    };
    std::thread a(stream);
    std::thread b(stream);
    a.join();
    b.join();
}

}  // namespace
