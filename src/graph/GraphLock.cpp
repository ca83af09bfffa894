#include "graph/GraphLock.h"

#include "graph/BufferPool.h"

#include <atomic>
#include <type_traits>

namespace {

// The process-wide graph objects and the count of their users. Everything here
// is created and destroyed only under useMutex(). The pool pointer is also
// written under the GraphLock (provideBufferPool), by a caller holding a use,
// so it is never destroyed while anyone can reach it.
struct GraphResources {
    std::int32_t uses = 0;
    GraphLock* lock = nullptr;
    // Also read without the mutex (theBufferPool, provideBufferPool once it
    // exists): a block's every step asks for it.
    std::atomic<BufferPool*> pool = nullptr;
};

// Both are constant-initialised and have no destructor to run, so a node or
// holder that outlives static destruction still finds them valid, and nothing is
// left on the heap when a module that links this code is unloaded.
static_assert(std::is_trivially_destructible_v<std::mutex>);
static_assert(std::is_trivially_destructible_v<GraphResources>);
constinit std::mutex theUseMutex;
constinit GraphResources theResources;

std::mutex& useMutex() { return theUseMutex; }

// GraphLockHolders open on this thread. Only this thread reads or writes it, so
// a nested holder needs no mutex to know that its thread already holds the
// lock and a use of it.
thread_local std::uint32_t holdersOnThisThread = 0;

GraphResources& resources() { return theResources; }

}  // namespace

GraphLock* GraphLock::current() {
    std::lock_guard<std::mutex> guard(useMutex());
    return resources().lock;
}

GraphLock* retainGraphResources() {
    std::lock_guard<std::mutex> guard(useMutex());
    GraphResources& state = resources();
    if (state.lock == nullptr) {
        state.lock = new GraphLock;
    }
    ++state.uses;
    return state.lock;
}

void releaseGraphResources() {
    std::lock_guard<std::mutex> guard(useMutex());
    GraphResources& state = resources();
    if (state.uses <= 0) {
        return;  // unbalanced release: nothing to give back
    }
    if (--state.uses > 0) {
        return;
    }
    // The last user is gone: the pool (with its blocks and tables), then the lock.
    delete state.pool.exchange(nullptr);
    delete state.lock;
    state.lock = nullptr;
}

std::int32_t graphResourceUses() {
    std::lock_guard<std::mutex> guard(useMutex());
    return resources().uses;
}

bool graphLockExists() {
    std::lock_guard<std::mutex> guard(useMutex());
    return resources().lock != nullptr;
}

GraphLockHolder::GraphLockHolder() : lock(nullptr) {
    if (holdersOnThisThread != 0) {
        ++holdersOnThisThread;
        return;
    }
    lock = retainGraphResources();
    lock->enter();
    holdersOnThisThread = 1;
}

GraphLockHolder::~GraphLockHolder() {
    --holdersOnThisThread;
    if (lock == nullptr) {
        return;
    }
    lock->leave();
    releaseGraphResources();
}

std::uint32_t GraphLockHolder::depthOnThisThread() { return holdersOnThisThread; }

// Reading the pointer needs no mutex: it is created and destroyed only under
// the mutex, and destroyed only once no use is left, which a caller holding a
// use cannot see; a caller without a use gets what the mutex gave it before,
// a pointer that is only as good as the moment it was read.
BufferPool* theBufferPool() { return resources().pool.load(std::memory_order_acquire); }

BufferPool* provideBufferPool() {
    GraphResources& state = resources();
    if (BufferPool* pool = state.pool.load(std::memory_order_acquire)) {
        return pool;
    }
    std::lock_guard<std::mutex> guard(useMutex());
    if (state.pool.load(std::memory_order_relaxed) == nullptr && state.uses > 0) {
        state.pool.store(new BufferPool, std::memory_order_release);
    }
    return state.pool.load(std::memory_order_relaxed);
}
