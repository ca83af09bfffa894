// kadrel set: tempos set by hand, doubled, halved, the detector's alternative, cleared
// or confirmed by ear. [main process]
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/library/TempoRange.h"

namespace CLI {
class App;
}

namespace kadrel {

struct SetOptions {
    std::vector<std::string> args;  // [TEMPO] KEY|PATH...
    bool twice = false;
    bool half = false;
    bool clear = false;
    bool alternative = false;  // the detector's alternative as the hand-set tempo
    bool confirm = false;      // the tempo (the new one, else the stored) checked by ear
    std::string where;         // a query: the tracks it matches (among those named)
    bool writeTags = false;
    std::optional<TempoRange> range;  // in place of the saved range
};

void addSetOptions(CLI::App& command, SetOptions& options);
int runSet(const SetOptions& options);

}  // namespace kadrel
