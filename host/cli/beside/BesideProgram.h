// Libraries of the kadrel program that are loaded only when they are needed
// (the FFmpeg decoder, the TagLib tag writer): each lives in the program's
// library folder (see programLibraryFolder) and exports one C function that
// returns its table of entry points.
//
// Thread-safe; a library once loaded stays loaded for the life of the process.
// [any thread]; [main process] or [worker process]. A library loaded before a fork stays
// loaded in the child.
#pragma once

#include <string>

namespace kadrel {

// The running program's own path, from the kernel's record of it (/proc/self/exe);
// empty when it cannot be told. [any thread]
std::string programPath();

// The folder of the program's own libraries (the module, its strings, the support
// library, the libraries loaded on demand): KADREL_LIBRARY_FOLDER relative to the
// program's folder where that folder exists, as in an installed prefix (bin/kadrel
// beside lib/kadrel/); else the program's folder itself, as in the build tree. Both
// follow the program wherever its folder is moved. Empty when the program's own path
// is unknown. [any thread]
std::string programLibraryFolder();

struct BesideLibrary {
    void* entry = nullptr;  // the exported function; null when loading failed
    std::string failure;    // why, in plain words, naming the file
};

// Loads `fileName` from the program's library folder and looks up `entryName`.
// `what` names the library in the reason ("the FFmpeg decoder library").
BesideLibrary loadBesideProgram(const char* fileName, const char* entryName, const char* what);

// The failure to give when the library's table is not the one this program
// was built against.
std::string otherBuildFailure(const char* fileName, const char* what);

// A library's table of entry points, or why there is none.
template <class Table>
struct BesideTable {
    const Table* table = nullptr;
    std::string failure;
};

// Loads the library and calls its entry, a C function returning a pointer to its
// Table, whose `version` member must be `version`.
template <class Table>
BesideTable<Table> loadBesideTable(const char* fileName, const char* entryName, const char* what, int version) {
    BesideTable<Table> loaded;
    BesideLibrary beside = loadBesideProgram(fileName, entryName, what);
    if (beside.entry == nullptr) {
        loaded.failure = std::move(beside.failure);
        return loaded;
    }
    using Entry = const Table* (*)();
    const Table* table = reinterpret_cast<Entry>(beside.entry)();
    if (table == nullptr || table->version != version) {
        loaded.failure = otherBuildFailure(fileName, what);
        return loaded;
    }
    loaded.table = table;
    return loaded;
}

}  // namespace kadrel
