// Reading a class identifier back from its braced string form.
#pragma once

#include "platform/com/ComTypes.h"

// [any thread] Parses "{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}" (hexadecimal digits of
// either case, nothing before or after). Returns false, leaving *out alone, for any
// other text.
bool ParseGuidBraced(const char* text, GUID* out);
