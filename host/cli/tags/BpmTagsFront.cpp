// The program's side of BpmTags.h: every call goes to the TagLib tag library,
// loaded the first time it is needed.
#include "host/cli/tags/BpmTags.h"

#include "host/cli/beside/BesideProgram.h"
#include "host/cli/tags/TagLibrary.h"

namespace kadrel {
namespace {

// Forwards the tag calls through a function table loaded on first use; when loading failed, reads
// and writes return the load's failure text instead of going through the null table.
const BesideTable<TagLibraryTable>& library() {
    // Initialised once even if several threads arrive together; a failed load is kept too, so
    // later calls do not retry it.
    static const BesideTable<TagLibraryTable> loaded = loadBesideTable<TagLibraryTable>(
        kTagLibraryFileName, kTagLibraryEntryName, "the tag library", kTagLibraryVersion);
    return loaded;
}

}  // namespace

bool preloadTagLibrary() { return library().table != nullptr; }

BpmTagReading readBpmTag(const std::string& path) {
    const auto& l = library();
    if (l.table != nullptr) return l.table->readBpmTag(path);
    BpmTagReading reading;
    reading.reason = l.failure;
    return reading;
}

std::string bpmTagText(const std::string& path) {
    const BpmTagReading t = readBpmTag(path);
    if (!t.ok || !t.supported || t.value.state == BpmTagState::Absent) return {};
    // With empty text and a bpm of 128 this gives "128".
    return t.value.text.empty() ? std::to_string(t.value.bpm) : t.value.text;
}

TagWriteResult writeBpmTag(const TagWriteRequest& request) {
    const auto& l = library();
    if (l.table != nullptr) return l.table->writeBpmTag(request);
    // The outcome keeps its default, Failed, and `stamp` stays empty because the file was never
    // opened.
    TagWriteResult result;
    result.reason = l.failure;
    return result;
}

const char* outcomeName(TagWriteOutcome outcome) {
    switch (outcome) {
        case TagWriteOutcome::Written: return "written";
        case TagWriteOutcome::Kept: return "kept";
        case TagWriteOutcome::Unsupported: return "unsupported";
        case TagWriteOutcome::Failed: return "failed";
    }
    // Reached only by a value that matches no enumerator.
    return "failed";
}

}  // namespace kadrel
