// Handle and string types of the platform, as the system's code names them.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"

using HINSTANCE = void*;
using HMODULE = void*;
using HWND = void*;
using HANDLE = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using BYTE = std::uint8_t;
using LONG = std::int32_t;

struct HKEY__;
using HKEY = HKEY__*;
// The predefined root keys are fixed handle values, as on the platform.
inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));

inline constexpr int MAX_PATH = 260;
