// Why the support library's last registry access failed, for hosts that tell their user.
// The support library keeps its own registry state, so a host asks it rather than its
// own copy of the registry stand-in.
#pragma once

#include "contract/NVIntrfc.h"

// [any thread] Copies the reason the calling thread's last registry access inside the
// support library failed (empty after one that succeeded) into `buffer` of `size` bytes,
// terminated. NVINTRFC_BUFFER_TOO_SMALL, with *needed set when given, when it does not
// fit; *needed always receives the bytes the text needs, terminator included.
NVINTRFC_API tagNVINTRFCRESULT NVGetLastRegistryError(char* buffer, DWORD size, DWORD* needed);
