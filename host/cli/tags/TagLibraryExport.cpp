// The TagLib tag library's one export.
#include "host/cli/tags/TagLibrary.h"

namespace kadrel {
namespace {

BpmTagReading read(const std::string& path) { return readBpmTag(path); }

TagWriteResult write(const TagWriteRequest& request) { return writeBpmTag(request); }

constexpr TagLibraryTable kTable{kTagLibraryVersion, read, write};

}  // namespace
}  // namespace kadrel

extern "C" __attribute__((visibility("default"))) const kadrel::TagLibraryTable* KadrelTagLibrary() {
    return &kadrel::kTable;
}
