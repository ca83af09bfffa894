// kadrel serve: hands over to kadrel-serve, the server program beside kadrel.
// [main process]
#pragma once

namespace CLI {
class App;
}

namespace kadrel {

struct ServeOptions {
    int port = 8765;    // 0: a free port the system picks
    bool open = false;  // open the page in the user's browser
};

void addServeOptions(CLI::App& command, ServeOptions& options);
int runServe(const ServeOptions& options);

}  // namespace kadrel
