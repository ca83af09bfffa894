// kadrel serve: the library as a page in the browser, to listen, tap and correct. The
// server is a program of its own beside kadrel's libraries (web/ServeProgram.h), which
// this process becomes: its output, signals and exit status are the command's.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host/cli/beside/BesideProgram.h"
#include "host/cli/command/Commands.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

inline constexpr const char* kServeProgram = "kadrel-serve";

int runServe(const ServeOptions& o) {
    const std::string folder = programLibraryFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "kadrel serve: cannot tell where kadrel's own files are\n");
        return ExitFailed;
    }
    const std::string program = folder + "/" + kServeProgram;
    std::string port = std::to_string(o.port);
    std::string open = "--open";
    std::string name = kServeProgram;
    char* argv[] = {name.data(), port.data(), o.open ? open.data() : nullptr, nullptr};
    std::fflush(stdout);
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "kadrel serve: cannot start %s: %s\n", printable(program).c_str(), std::strerror(errno));
    return ExitFailed;
}

}  // namespace kadrel
