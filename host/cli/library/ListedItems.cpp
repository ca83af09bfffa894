#include "host/cli/library/ListedItems.h"

#include <utility>

#include "host/cli/library/ItemKeys.h"

namespace kadrel {

ListedItem listedItem(StoredTrack stored, bool inLibrary, const std::optional<TempoRange>& range) {
    ListedItem item;
    item.inLibrary = inLibrary;
    item.file = fileStateOf(stored.key);
    if (stored.tempo) item.shownTempo = shownTempo(*stored.tempo, range);
    if (stored.tags) item.info = std::move(*stored.tags);
    stored.tags.reset();
    item.tag = std::move(stored.bpmTag);
    stored.bpmTag.reset();
    item.stored = std::move(stored);
    return item;
}

}  // namespace kadrel
