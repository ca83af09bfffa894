// The braced string form of a GUID, "{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}".
#pragma once

#include <cstdio>
#include <cwchar>

#include "platform/com/ComTypes.h"

// Characters of the braced form, terminator included.
inline constexpr int GUID_STRING_LENGTH = 39;

// Narrow form into buffer; returns the characters written with the terminator,
// or 0 when the buffer holds fewer than GUID_STRING_LENGTH.
inline int FormatGuidBraced(REFGUID g, char* buffer, int size) {
    if (buffer == nullptr || size < GUID_STRING_LENGTH) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size),
                  "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return GUID_STRING_LENGTH;
}

// The platform's wide form; same contract.
inline int StringFromGUID2(REFGUID g, wchar_t* buffer, int size) {
    char narrow[GUID_STRING_LENGTH];
    if (buffer == nullptr || size < GUID_STRING_LENGTH) return 0;
    FormatGuidBraced(g, narrow, GUID_STRING_LENGTH);
    for (int i = 0; i < GUID_STRING_LENGTH; ++i) buffer[i] = static_cast<wchar_t>(narrow[i]);
    return GUID_STRING_LENGTH;
}
