// kadrel_make_manual: writes the man page or the bash completion of kadrel from its
// command table, when kadrel is built.
//   kadrel_make_manual man FILE | completion FILE

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/command/CliTable.h"
#include "host/cli/library/Failure.h"
#include "host/cli/manual/BashCompletion.h"
#include "host/cli/manual/CliModel.h"
#include "host/cli/manual/ManPage.h"

int main(int argc, char** argv) {
    using namespace kadrel;
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "man" && what != "completion") {
        std::fprintf(stderr, "usage: kadrel_make_manual man|completion FILE\n");
        return kExitUsage;
    }
    try {
        CLI::App app;
        const std::vector<BoundCommand> commands = buildCli(app);  // their options stay alive with the app
        const CliInfo cli = describeCli(app);
        const std::string text = what == "man" ? manPage(cli, KADREL_VERSION) : bashCompletion(cli);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kadrel_make_manual: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}
