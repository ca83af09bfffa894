// What the TagLib tag library (libkadrel_taglib.so, in the program's library folder)
// exports: the tag reading and writing of BpmTags.h. The program loads it the
// first time a tag is read or written, so that a run that touches no tags
// never loads TagLib.
// Loaded on first use in the process that tags; a library loaded before a fork stays
// loaded in the child.
#pragma once

#include <string>

#include "host/cli/tags/BpmTags.h"

namespace kadrel {

struct TagLibraryTable {
    int version;  // kTagLibraryVersion
    BpmTagReading (*readBpmTag)(const std::string& path);
    TagWriteResult (*writeBpmTag)(const TagWriteRequest& request);
};

// Changes whenever TagLibraryTable or the types it passes change shape.
constexpr int kTagLibraryVersion = 2;

inline constexpr const char* kTagLibraryEntryName = "KadrelTagLibrary";
inline constexpr const char* kTagLibraryFileName = "libkadrel_taglib.so";

// Loads the library now (for a process about to start workers that will all
// need it); false when it cannot be loaded.
bool preloadTagLibrary();

}  // namespace kadrel
