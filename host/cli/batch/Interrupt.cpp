#include "host/cli/batch/Interrupt.h"

#include <atomic>
#include <csignal>

namespace kadrel {
namespace {

// The signal received, for any thread: playback asks from the streaming thread, the
// tag writer from its own, and the handler may run on either. A lock-free atomic is
// what a handler may store to.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void recordSignal(int signal) { received.store(signal, std::memory_order_relaxed); }

}  // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return received.load(std::memory_order_relaxed); }

StopFlag stopRequested() { return &received; }

}  // namespace kadrel
