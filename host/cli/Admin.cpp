// kadrel register | unregister | status.

#include <cstdio>
#include <sys/stat.h>

#include "host/cli/Commands.h"
#include "host/cli/Library.h"
#include "host/cli/ModuleHost.h"
#include "platform/win/RegistryDiagnostics.h"

namespace kadrel {

// The two messages differ only when an earlier path existed and was another one; registering the
// same path again gives the plain message.
int runRegister() {
    // Must be read before registerModule runs, because the message names the path that was
    // registered until now.
    const Registration before = readRegistration();
    const std::string path = bundledModulePath();
    registerModule(path, true);
    if (!before.modulePath.empty() && before.modulePath != path)
        std::printf("registered %s (in place of %s)\n", path.c_str(), before.modulePath.c_str());
    else
        std::printf("registered %s\n", path.c_str());
    return ExitOk;
}

int runUnregister() {
    Registration reg = readRegistration();
    // A registered path whose file is gone cannot be used, so the bundled module stands in for it.
    const std::string path = reg.moduleExists ? reg.modulePath : bundledModulePath();
    // Run even when nothing seems registered: it also clears what a half-done
    // registration may have left.
    registerModule(path, false);
    // reg still holds the state from before the call, so either trace, a catalogue entry or a
    // class path, counts as something removed.
    if (reg.inCatalogue || !reg.modulePath.empty())
        std::printf("unregistered %s\n", path.c_str());
    else
        std::printf("the Kadrel module was not registered; nothing to remove\n");
    return ExitOk;
}

int runStatus() {
    Registration reg = readRegistration();
    std::printf("registry:        %s\n", RegistryFilePath().c_str());
    // One trace alone is enough for the detailed lines, so a partial registration shows up as "(no
    // class key)" or "(not listed)".
    if (!reg.inCatalogue && reg.modulePath.empty()) {
        std::printf("module:          not registered (kadrel registers %s on first use)\n", bundledModulePath().c_str());
    } else {
        std::printf("module:          %s%s\n", reg.modulePath.empty() ? "(no class key)" : reg.modulePath.c_str(),
                    reg.moduleExists || reg.modulePath.empty() ? "" : " (file missing)");
        std::printf("catalogue:       %s\n", reg.inCatalogue ? reg.friendlyName.c_str() : "(not listed)");
        std::printf("threading model: %s\n", reg.threadingModel.empty() ? "-" : reg.threadingModel.c_str());
    }
    // Passing false keeps a status query from creating the database; path() is filled in either
    // way. A LibraryError from here on leaves the function after the registry lines are printed.
    Library library(false);
    std::printf("database:        %s", library.path().c_str());
    if (!library.isOpen()) {
        std::printf(" (not created yet)\n");
    } else {
        std::printf("\ntracks:          %zu\n", library.all().size());
    }
    return ExitOk;
}

}  // namespace kadrel
