/*
 * Keeps one error value per thread and folds file-system errno values into a smaller set of
 * platform codes.
 */
#include "platform/win/WinError.h"

#include <cerrno>

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
        case EEXIST: return ERROR_PATH_NOT_FOUND;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM: return ERROR_OUTOFMEMORY;
        // Values without a case, such as EIO, become the general failure, so a nonzero errno never
        // reads as success.
        default: return ERROR_GEN_FAILURE;
    }
}
