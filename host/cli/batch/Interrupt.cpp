#include "host/cli/batch/Interrupt.h"

#include <csignal>

namespace kadrel {
namespace {

volatile std::sig_atomic_t received = 0;

extern "C" void recordSignal(int signal) { received = signal; }

}  // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int interruptSignal() { return received; }

StopFlag stopRequested() { return &received; }

}  // namespace kadrel
