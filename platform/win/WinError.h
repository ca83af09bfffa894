// The thread's last-error value and the platform error codes that the Windows-service
// stand-ins report beyond the common ones of platform/com/ComTypes.h. Values are the
// platform's own, so they read the same in a COM result (0x8007xxxx).
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"

inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr std::uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr std::uint32_t ERROR_BUSY = 170;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_CANTOPEN = 1011;
inline constexpr std::uint32_t ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr std::uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr std::uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr std::uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr std::uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// [any thread] The calling thread's last-error value, as the last failing platform call
// left it. Each thread has its own; it starts at ERROR_SUCCESS.
DWORD GetLastError();
// [any thread] Sets the calling thread's last-error value.
void SetLastError(DWORD error);

// The platform error code that best describes an errno value from the file system.
DWORD Win32ErrorFromErrno(int error);
