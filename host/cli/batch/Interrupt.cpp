#include "host/cli/batch/Interrupt.h"

#include <atomic>
#include <csignal>

namespace kadrel {
namespace {

// The flag the tag writer looks at, on the thread that writes the tag.
volatile std::sig_atomic_t received = 0;
// The same for any thread: playback asks from the streaming thread, while the
// handler may run on another. A lock-free atomic is what a handler may store to.
std::atomic<int> receivedAnyThread{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void recordSignal(int signal) {
    received = signal;
    receivedAnyThread.store(signal, std::memory_order_relaxed);
}

}  // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return receivedAnyThread.load(std::memory_order_relaxed); }

StopFlag stopRequested() { return &received; }

}  // namespace kadrel
