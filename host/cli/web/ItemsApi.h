// What `kadrel serve` answers about the library's items, as JSON: the listing (a query,
// an order and a page of it) and one item. Items are named to the page by an id made
// from their key, never by a path: the page can only name what the listing gave it.
// Listing reads what the library stores and looks whether each file is there (one
// stat); it never opens an audio file. [main process, any thread; no state]
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/library/Query.h"
#include "host/cli/output/Export.h"

namespace kadrel::web {

// The id of the item with this key: the FNV-1a 64-bit hash of its bytes as 16 lower-case
// hexadecimal digits. The same key has the same id in every run.
std::string itemId(const std::string& key);
// Whether `text` has the form of an id (16 lower-case hexadecimal digits).
bool looksLikeItemId(const std::string& text);

struct ListingRequest {
    Query query;       // the `q` parameter, in the query language of every listing
    std::string sort;  // path (default), tempo, confidence or check
    std::size_t offset = 0;
    std::optional<std::size_t> limit;  // none: every item from `offset`
};

// Reads `q`, `sort`, `offset` and `limit` as given in a request's parameters; throws
// std::invalid_argument naming the one that is wrong, QueryError for a query that does
// not parse.
ListingRequest listingRequestOf(const std::optional<std::string>& q, const std::optional<std::string>& sort,
                                const std::optional<std::string>& offset, const std::optional<std::string>& limit);

// Puts `items` in the requested order: path (reading order), tempo (the shown tempo,
// tracks without one last), confidence (least sure first) or check (what a person should
// listen to first: tentative and unsettled tracks, then the least sure). Ties stay in the
// order given, which is path order when the items came in it.
void sortItems(std::vector<const ListedItem*>& items, const std::string& sort);

// One item as the page shows it.
nlohmann::json itemJson(const ListedItem& item);

// The listing's answer as JSON text: {"total", "offset", "items": [...]} for the
// matching items. Only the items of the page asked for are made into JSON, one at a
// time, so a large library costs no tree of all of them.
std::string listingText(const std::vector<ListedItem>& items, const ListingRequest& request);

}  // namespace kadrel::web
