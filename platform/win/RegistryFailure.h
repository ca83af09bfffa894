// How registry calls record the reason for RegistryLastErrorMessage(). Internal to the
// registry stand-in.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

// Starts a registry call: forgets the previous call's reason.
void BeginRegistryCall();
// Records why the registry file could not be used (the first such reason of a call wins).
void SetRegistryFileFailure(const std::string& message);
// Ends a registry call with its result; a failure without a recorded reason gets a
// short description of the result. Returns `result`.
LONG EndRegistryCall(LONG result);
