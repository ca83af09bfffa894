// GraphLock: the one process-wide recursive lock of every node graph, and the
// use count that decides how long it and theBufferPool live.
//
// Lifetime. The lock and the pool are shared by every chain in the process, so
// they live exactly as long as something uses them:
//  - A process-wide use count, kept under its own mutex (which is never
//    destroyed), is raised by retainGraphResources() and lowered by
//    releaseGraphResources(); GraphResourcesHold does both as a scoped object.
//  - The first use creates the GraphLock. When the last use goes, theBufferPool
//    (with every block and table in it) and then the GraphLock are destroyed.
//    Creating and destroying them happen only under the use-count mutex.
//  - Every live ProcessingNode holds one use, taken before its constructor
//    enters the lock and given back after its destructor has left it.
//  - The outermost GraphLockHolder on a thread holds one use for its
//    duration, so the lock cannot go away while anyone holds it or is nested
//    in it. A holder nested inside it on the same thread takes neither a use
//    nor the lock again: the outer hold already keeps both, and a block's
//    step nests dozens of holds, each of which would otherwise take two
//    mutexes more.
//  - The owner of a chain (the tempo filter) holds one use per chain it builds
//    and gives it back when it tears the chain down; the last chain going then
//    takes the pool and the lock with it.
//
// Locking. Every operation that serializes on the graph does so with a scoped
// GraphLockHolder, so the lock is left on every path out. Nesting on the
// holding thread is normal (a run triggers its readers' runs inside its hold);
// holders are scoped, so they end in the reverse order of their start.
// Lock order: GraphLock may be held while the use-count mutex is taken, never
// the other way round.
#pragma once

#include <cstdint>
#include <mutex>

// The process-wide recursive lock. Reached through GraphLock::current(), which
// is null while no use exists.
class GraphLock {
public:
    GraphLock() = default;
    virtual ~GraphLock() = default;
    GraphLock(const GraphLock&) = delete;
    GraphLock& operator=(const GraphLock&) = delete;

    void enter() { mutex.lock(); }
    void leave() { mutex.unlock(); }

    // The live lock, or null when there is none. [any thread]
    static GraphLock* current();

private:
    std::recursive_mutex mutex;
};

// Raises the use count, creating the GraphLock with the first use; returns the
// lock, which stays valid until the matching release. [any thread]
GraphLock* retainGraphResources();
// Lowers the use count; the last release destroys theBufferPool and then the
// GraphLock. Must balance an earlier retain. [any thread]
void releaseGraphResources();
// Current number of uses. [any thread]
std::int32_t graphResourceUses();
// Whether a GraphLock exists right now. [any thread]
bool graphLockExists();

// One use of the graph resources for the lifetime of the object.
class GraphResourcesHold {
public:
    GraphResourcesHold() : lock(retainGraphResources()) {}
    ~GraphResourcesHold() { releaseGraphResources(); }
    GraphResourcesHold(const GraphResourcesHold&) = delete;
    GraphResourcesHold& operator=(const GraphResourcesHold&) = delete;

    GraphLock* const lock;  // the lock this use keeps alive
};

// Scoped hold of the GraphLock. The thread's outermost holder takes a use,
// then enters the lock, and on destruction leaves the lock, then gives the use
// back; a holder nested in it only counts itself on the thread's depth.
// [any thread; a holder ends on the thread that made it, after every holder
// made inside it]
class GraphLockHolder {
public:
    GraphLockHolder();
    ~GraphLockHolder();
    GraphLockHolder(const GraphLockHolder&) = delete;
    GraphLockHolder& operator=(const GraphLockHolder&) = delete;

    // How many holders the calling thread has open (0: it holds no GraphLock
    // through a holder). [any thread]
    static std::uint32_t depthOnThisThread();

private:
    GraphLock* lock;  // the outermost holder's lock; null in a nested one
};
