// A streaming thread kept from one graph to the next. A host that plays one
// track after another lends it to each track's source filter, which runs its
// streaming loop on it instead of starting and joining a thread of its own for
// every track (some tens of microseconds of CPU each, and a new thread's
// allocator caches start empty).
//
// It runs one loop at a time: Start hands it a loop, Join waits until that loop
// has returned. Everything the loop wrote is visible to the thread that Join
// returned on, as after joining a thread. The thread itself starts with the
// first loop and ends when the object is destroyed.
//
// Per-thread state outlives a loop: whoever runs on it and keeps state per
// thread (a log of the calling thread's messages, say) must start each loop from
// a clean state itself.
//
// Threads: Start, Join and Busy from any thread, typically the graph thread of
// the filter that borrowed it; destruction not from the kept thread itself. A
// process that forks keeps the thread in the parent only: the child must not use
// an object it inherited with a started thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CStreamingThread {
public:
    CStreamingThread() = default;
    // Ends the thread, after the loop in progress (if any) has returned.
    ~CStreamingThread();
    CStreamingThread(const CStreamingThread&) = delete;
    CStreamingThread& operator=(const CStreamingThread&) = delete;

    // Runs `loop` on the kept thread, starting the thread with the first loop.
    // False, and nothing started, while an earlier loop has not been joined
    // (the borrower then needs a thread of its own). Throws std::system_error
    // when the thread cannot be started, as std::thread does.
    bool Start(std::function<void()> loop);
    // Waits until the loop given to the last successful Start has returned and
    // makes the thread free for the next. Returns at once when none was started.
    void Join();
    // Whether a loop was started and not yet joined.
    bool Busy() const;

private:
    void Serve();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;      // a loop was handed over, or the end asked
    std::condition_variable m_finished;  // the loop returned
    std::function<void()> m_loop;        // handed over, not yet taken by the thread
    bool m_busy = false;                 // started and not yet joined
    bool m_running = false;              // the loop has not returned yet
    bool m_quit = false;
    std::thread m_thread;
};
