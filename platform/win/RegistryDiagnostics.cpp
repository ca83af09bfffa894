/*
 * Keeps one failure text per thread. Beginning a call clears it, a file failure may fill it along
 * the way, and ending the call adds a general description only if the call failed and nothing was
 * recorded. The specific reason therefore outlasts the general one.
 */
#include "platform/win/RegistryDiagnostics.h"

#include "platform/win/RegistryFailure.h"
#include "platform/win/UserFolders.h"
#include "platform/win/WinError.h"
#include "platform/win/ThreadMessage.h"

namespace {

thread_local ThreadMessage lastMessage;

std::string describeResult(LONG result) {
    switch (static_cast<DWORD>(result)) {
        case ERROR_FILE_NOT_FOUND: return "the registry key or value does not exist";
        case ERROR_MORE_DATA: return "the buffer is too small for the registry data";
        case ERROR_NO_MORE_ITEMS: return "there are no more registry entries";
        case ERROR_ACCESS_DENIED: return "access to the registry key is denied";
        case ERROR_INVALID_HANDLE: return "the registry key handle is not valid";
        case ERROR_INVALID_PARAMETER: return "an argument of the registry call is not valid";
        case ERROR_KEY_DELETED: return "the registry key has been deleted";
        default: return "the registry call failed with error " + std::to_string(result);
    }
}

}  // namespace

const char* RegistryLastErrorMessage() { return lastMessage.c_str(); }

std::string RegistryFilePath() {
    const std::string folder = UserConfigFolder();
    // Without this check the path would become /kadrel/registry.db at the root of the file system.
    if (folder.empty()) return {};
    return folder + "/kadrel/registry.db";
}

void BeginRegistryCall() { lastMessage.clear(); }

void SetRegistryFileFailure(const std::string& message) {
    if (lastMessage.empty()) lastMessage = message;
}

LONG EndRegistryCall(LONG result) {
    // ERROR_FILE_NOT_FOUND after a recorded file failure keeps that text; with none recorded, it
    // becomes "the registry key or value does not exist".
    if (result != static_cast<LONG>(ERROR_SUCCESS) && lastMessage.empty()) {
        lastMessage = describeResult(result);
    }
    return result;
}
