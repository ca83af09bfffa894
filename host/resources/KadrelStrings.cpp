// Kadrel.CRL: the plug-in's display texts, kept apart from the module so that a
// host can show them in its own language without loading the filter.
#include "platform/win/StringTable.h"

namespace {

struct Entry {
    unsigned id;
    const char* text;
};

constexpr Entry kStrings[] = {
    {10001, "Kadrel Tempo"},
    {10002, "Measures the tempo of each track in beats per minute and stores it in the library."},
};

}  // namespace

extern "C" const char* ModuleStringTableLookup(unsigned id) {
    for (const Entry& e : kStrings)
        if (e.id == id) return e.text;
    return nullptr;
}
