// kadrel config: shows the settings, or sets one (location, range, tentative, ignore,
// watch). [main process]
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kadrel {

struct ConfigOptions {
    std::string setting;  // empty: show all; "location", "range", "tentative", "ignore", "watch"
    std::string value;
    bool useDefault = false;  // location --default
    bool clearValue = false;  // range --clear
    std::string item;         // ignore add|remove PATTERN, watch add|remove FOLDER
};

void addConfigOptions(CLI::App& command, ConfigOptions& options);
int runConfig(const ConfigOptions& options);

}  // namespace kadrel
