// The test program's own string table, found by LoadStringA with a null module.
#include "platform/win/StringTable.h"

extern "C" const char* ModuleStringTableLookup(unsigned id) { return id == 1 ? "host program text" : nullptr; }
