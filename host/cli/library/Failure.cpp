/*
 * Maps a failure to the exit status: SIGINT (2) gives 130, Interrupted without a signal gives 1.
 */
#include "host/cli/library/Failure.h"

namespace kadrel {

int exitStatusFor(const Failure& failure) {
    switch (failure.kind) {
        case FailureKind::Usage: return kExitUsage;
        case FailureKind::Interrupted: return failure.signal > 0 ? 128 + failure.signal : kExitFailed;
        default: return kExitFailed;
    }
}

}  // namespace kadrel
