/*
 * Answers a listing in two steps: the request's parameters are checked and turned into a
 * ListingRequest, then the items that match its query are sorted, cut to the page and written out
 * as JSON text. Filtering and sorting work on pointers into the caller's vector, so no item is
 * copied and that vector must stay unchanged meanwhile. Ids are computed from the key whenever an
 * item is written, and nothing is kept between calls.
 */
#include "host/cli/web/ItemsApi.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "host/cli/files/Fnv1a.h"
#include "host/cli/files/PathOrder.h"
#include "host/cli/output/JsonText.h"

using nlohmann::json;

namespace kadrel::web {

namespace {

constexpr std::size_t kIdDigits = 16;

// An absent parameter gives nullopt, but one that is present and empty throws, as do a sign,
// trailing text and a number too large for size_t.
std::optional<std::size_t> count(const std::optional<std::string>& text, const char* name) {
    if (!text) return std::nullopt;
    std::size_t v = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (text->empty() || error != std::errc() || end != text->data() + text->size())
        throw std::invalid_argument(std::string(name) + " must be a whole number");
    return v;
}

using Item = const ListedItem*;

bool byPath(Item a, Item b) { return readingOrderLess(a->stored.key, b->stored.key); }

bool byTempo(Item a, Item b) {
    const bool ha = hasTempo(*a), hb = hasTempo(*b);
    if (ha != hb) return ha;  // tracks without a tempo last
    // When neither has a tempo this is false before the dereference, which makes the two equal and
    // keeps their path order.
    return ha && *a->shownTempo < *b->shownTempo;
}

// A missing confidence counts as -1, so it sorts ahead of a confidence of 0.
bool byConfidence(Item a, Item b) { return a->stored.confidence.value_or(-1) < b->stored.confidence.value_or(-1); }

// What a person should hear first: tentative tempos and tracks that never settled.
bool toCheck(Item i) { return i->tentative || (i->stored.isUnsettled() && !i->stored.isHandSet()); }

// Three keys in turn: items to check, then those not set by hand, then the lower confidence. Each
// key decides only when the two items differ in it, which keeps this a valid order for sorting.
bool toCheckFirst(Item a, Item b) {
    const bool ua = toCheck(a), ub = toCheck(b);
    if (ua != ub) return ua;
    if (a->stored.isHandSet() != b->stored.isHandSet())
        return b->stored.isHandSet();  // hand-set ones were heard already
    return byConfidence(a, b);
}

json numberOrNull(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::string itemId(const std::string& key) {
    const std::uint64_t hash = fnv1a64(key);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(kIdDigits, '0');
    // Takes the hash four bits at a time from the low end and fills the text from its right. A
    // hash of 0x2a gives fourteen zeros and then "2a", so leading zeros are kept and the length is
    // fixed.
    for (std::size_t i = 0; i < kIdDigits; ++i) id[kIdDigits - 1 - i] = kHex[(hash >> (4 * i)) & 15];
    return id;
}

bool looksLikeItemId(const std::string& text) {
    return text.size() == kIdDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

ListingRequest listingRequestOf(const std::optional<std::string>& q, const std::optional<std::string>& sort,
                                const std::optional<std::string>& offset, const std::optional<std::string>& limit) {
    ListingRequest r;
    r.query = parseQuery(q.value_or(""));
    // Only an absent sort becomes path; an empty one is refused below.
    r.sort = sort.value_or("path");
    if (r.sort != "path" && r.sort != "tempo" && r.sort != "confidence" && r.sort != "check")
        throw std::invalid_argument("sort must be path, tempo, confidence or check");
    r.offset = count(offset, "offset").value_or(0);
    r.limit = count(limit, "limit");
    return r;
}

void sortItems(std::vector<Item>& items, const std::string& sort) {
    // Path order first, so that every other order keeps it among equals; items that come
    // in it already (as the server keeps them) cost one pass.
    if (!std::is_sorted(items.begin(), items.end(), byPath)) std::stable_sort(items.begin(), items.end(), byPath);
    if (sort == "tempo")
        std::stable_sort(items.begin(), items.end(), byTempo);
    else if (sort == "confidence")
        std::stable_sort(items.begin(), items.end(), byConfidence);
    else if (sort == "check")
        std::stable_sort(items.begin(), items.end(), toCheckFirst);
}

json itemJson(const ListedItem& item) {
    const StoredTrack& t = item.stored;
    json j = {{"id", itemId(t.key)}, {"key", t.key}};
    j["artist"] = item.info.artist.empty() ? json(nullptr) : json(item.info.artist);
    j["title"] = item.info.title.empty() ? json(nullptr) : json(item.info.title);
    j["tempo"] = numberOrNull(item.shownTempo);
    j["storedTempo"] = numberOrNull(t.tempo);
    j["handSet"] = t.isHandSet();
    // For a hand-set track the stored tempo is the user's, so the detected one comes from its own
    // field; otherwise the stored tempo is itself the detected one.
    j["detectedTempo"] = t.isHandSet() ? numberOrNull(t.detectedTempo) : numberOrNull(t.tempo);
    // Null without a tempo, so that the page can tell "nothing to settle" from "not settled".
    j["settled"] = !t.tempo ? json(nullptr) : json(!t.isUnsettled());
    j["confidence"] = numberOrNull(t.confidence);
    j["alternative"] = numberOrNull(item.alternative);
    j["alternativeRatio"] = numberOrNull(item.alternativeRatio);
    j["tentative"] = item.tentative;
    j["confirmed"] = item.confirmed;
    j["tag"] = item.tag ? json(*item.tag) : json(nullptr);
    j["file"] = fileStateText(item.file);
    return j;
}

std::string listingText(const std::vector<ListedItem>& items, const ListingRequest& request) {
    std::vector<Item> chosen;
    chosen.reserve(items.size());
    for (const ListedItem& i : items)
        if (request.query.matches(i)) chosen.push_back(&i);
    sortItems(chosen, request.sort);
    // The test keeps the unsigned subtraction from wrapping when the offset is past the last
    // match.
    const std::size_t left = request.offset < chosen.size() ? chosen.size() - request.offset : 0;
    // With 10 matches, offset 8 and limit 5, left is 2 and end is 10. With offset 20, left is 0
    // and end equals the offset, so the list is empty. Taking the minimum first also keeps a huge
    // limit from overflowing the sum.
    const std::size_t end = request.offset + (request.limit ? std::min(left, *request.limit) : left);
    // The total counts the matches before paging, so the page can tell how many there are beyond
    // this piece.
    std::string out = "{\"total\":" + std::to_string(chosen.size()) + ",\"offset\":" + std::to_string(request.offset) +
                      ",\"items\":[";
    for (std::size_t i = request.offset; i < end; ++i) {
        if (i > request.offset) out += ',';
        out += jsonText(itemJson(*chosen[i]), -1);
    }
    return out + "]}";
}

}  // namespace kadrel::web
