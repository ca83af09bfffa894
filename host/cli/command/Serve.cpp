// kadrel serve: the library as a page in the browser, to listen, tap and correct. The
// server is a program of its own beside kadrel's libraries (web/ServeProgram.h), which
// this process becomes: its output, signals and exit status are the command's.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host/cli/beside/BesideProgram.h"
#include "host/cli/command/Serve.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

inline constexpr const char* kServeProgram = "kadrel-serve";

void addServeOptions(CLI::App& sv, ServeOptions& serve) {
    sv.add_option("--port", serve.port, "The port to listen on (default 8765; 0: a free one)")
        ->check(CLI::Range(0, 65535));
    sv.add_flag("--open", serve.open, "Also open the page in the browser (xdg-open)");
}

int runServe(const ServeOptions& o) {
    const std::string folder = programLibraryFolder();
    if (folder.empty()) {
        throw CommandFailure("serve", FailureKind::File, "cannot tell where kadrel's own files are");
    }
    const std::string program = folder + "/" + kServeProgram;
    std::string port = std::to_string(o.port);
    std::string open = "--open";
    std::string name = kServeProgram;
    char* argv[] = {name.data(), port.data(), o.open ? open.data() : nullptr, nullptr};
    std::fflush(stdout);
    ::execv(program.c_str(), argv);
    throw CommandFailure("serve", FailureKind::File, "cannot start " + program + ": " + std::strerror(errno));
}

CommandBinding serveBinding() { return commandOf(addServeOptions, runServe); }

}  // namespace kadrel
