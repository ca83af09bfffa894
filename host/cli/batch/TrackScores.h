// The candidate scores behind a track's tempo, for the page of `kadrel serve`: the
// track is played through a new filter of the module, without a commit, and the
// estimate that settled (else the last one) is kept with its 73 scores, 73 to 145 BPM.
// Nothing is stored. [main process, one call at a time; playing runs the graph's
// streaming thread]
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/play/ModuleHost.h"

namespace kadrel {

// {"tempo", "settled", "confidence", "seconds", "firstTempo": 73, "scores": [...]} for
// the file at `path`; {"error": why} when it cannot be played or the filter cannot
// report its estimates.
nlohmann::json trackScores(ModuleHost& module, const std::string& path);

}  // namespace kadrel
