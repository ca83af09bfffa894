// `acquire --no-store`: a track is played through a new filter of the module exactly as
// for a commit, and what the commit would store is read through the module's progress
// interface (IKadrelProgress::commitTempo); the filter is then released without a
// commit, so no library database is opened, created or written, and no setting saved.
// [worker process]: made after the fork in each worker; it loads the module there, so
// no module state crosses a fork.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/play/ModuleHost.h"

namespace kadrel {

struct MeasureRequest {
    std::string path;
    std::string key;
    long sampleFrames = 0;
    bool wholeTracks = false;
};

// Fills `reply` as ResultLine.h describes (status "measured", with the tags acquire would
// store for listing), or with status "failed" and "error". The date is the local time when the tempo was read, as a commit at that
// moment would write it. A module without the progress interface cannot tell what a
// commit would store: the track fails.
void measureOnly(ModuleHost& module, const MeasureRequest& request, nlohmann::json& reply);

// The module to measure with, found without writing the registry: the registered one
// when its file is there, else the one installed beside this program.
std::string moduleWithoutRegistering();

}  // namespace kadrel
