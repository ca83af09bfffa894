// Ctrl-C (SIGINT) and termination requests (SIGTERM) during a batch. The handlers
// only record the signal; whoever runs the batch looks at it between pieces of work,
// finishes or drops what is in progress, and then stops. Worker processes forked
// after catchInterrupts() inherit the handlers, so a tag write in progress in one of
// them is dropped (its temporary removed) rather than cut off.
// [main process] installs the handlers before the workers are forked, so they survive
// the fork; the handlers themselves only store the signal (async-signal-safe), and
// interruptSignal() may be read on [any thread] of either process.
#pragma once

#include "host/cli/tags/BpmTags.h"

namespace kadrel {

// Installs the handlers, without SA_RESTART, so a blocking wait returns early.
void catchInterrupts();

// The signal that asked us to stop (SIGINT or SIGTERM), or 0. [any thread]
int interruptSignal();

// The same, as the flag the tag writer looks at.
StopFlag stopRequested();

}  // namespace kadrel
