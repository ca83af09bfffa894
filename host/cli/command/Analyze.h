// kadrel analyze: one file's tempo, measured through the registered module without
// storing anything. [main process]
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kadrel {

struct AnalyzeOptions {
    std::string file;
    bool trace = false;
    bool json = false;
    long sampleFrames = 0;
    std::string plot;  // also draw the estimates as a page into this file
};

void addAnalyzeOptions(CLI::App& command, AnalyzeOptions& options);
int runAnalyze(const AnalyzeOptions& options);

}  // namespace kadrel
