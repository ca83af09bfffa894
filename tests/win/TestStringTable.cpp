// A tiny resource module for the module tests: a string table and one plain export.
#include "platform/win/StringTable.h"

#include <cstdlib>

extern "C" const char* ModuleStringTableLookup(unsigned id) {
    switch (id) {
        case 1: return "Twelve chars";
        case 2:
            return "Gr\xC3\xBC\xC3\x9F"
                   "e";  // UTF-8, 7 bytes
        default: return nullptr;
    }
}

// Something to find with GetProcAddress and to locate the module by address.
extern "C" __attribute__((visibility("default"))) int WinTestModuleAnswer() { return std::abs(-42); }
