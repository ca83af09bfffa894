// `acquire --no-store` measures with the track worker (TrackWorker.h), which plays a
// track exactly as for a commit and reads what the commit would store through the
// module's progress interface, never opening the library. What it measures with is
// the module moduleWithoutRegistering finds (play/ModuleHost.h), which also serves
// whoever else measures without storing.
#pragma once

#include "host/cli/play/ModuleHost.h"
