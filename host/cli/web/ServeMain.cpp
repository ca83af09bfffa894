// kadrel-serve PORT [--open]: started by `kadrel serve` (command/Serve.cpp), which has
// checked its options already.

#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/cli/web/ServeProgram.h"

// Takes the port and --open in either order and hands them to serveLibrary, whose result becomes
// the exit status. When a port is missing or malformed, it prints the usage and returns 2 without
// starting a server.
int main(int argc, char** argv) {
    int port = -1;
    bool open = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--open") == 0) {
            open = true;
            continue;
        }
        const char* end = arg + std::strlen(arg);
        const auto [at, error] = std::from_chars(arg, end, port);
        // The end check refuses "8080x", where from_chars has already stored 8080.
        if (error != std::errc() || at != end || port < 0 || port > 65535) port = -1;
        if (port < 0) break;
    }
    if (port < 0) {
        std::fprintf(stderr, "kadrel-serve: usage: kadrel-serve PORT [--open] (started by kadrel serve)\n");
        return 2;
    }
    return kadrel::serveLibrary(port, open);
}
