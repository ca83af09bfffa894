// kadrel register | unregister | status, and the hint that goes with a damaged
// registry file. [main process]
#pragma once

#include <string>

namespace kadrel {

int runRegister();
int runUnregister();
int runStatus();

// An error message as printed, with what to do added when it says that the registry
// file is damaged: it can be moved aside, and `kadrel register` then starts a new one.
std::string withRegistryHint(const std::string& message);

}  // namespace kadrel
