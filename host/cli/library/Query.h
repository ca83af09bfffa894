// The one query language of every listing command (`show`, `set`, `report`, the exports
// and `kadrel serve`): terms separated by spaces, all of which an item must match.
//
//   artist:TEXT album:TEXT title:TEXT genre:TEXT path:TEXT
//                     the stored tag (or the item's key) holds TEXT, ignoring ASCII case
//   tempo:A..B        the shown tempo lies in A to B (either end may be left out: 120..)
//   tempo:>=N  >N  <=N  <N  =N  N
//                     the shown tempo compared with N, as the table shows it
//   tempo:~N          mixable at N: within kMixTolerance (4 %) of N, N/2 or 2N
//   settled unsettled tentative handset confirmed missing failed
//                     the item's state (failed: the library holds no tempo for it)
//   tagdiffers        the file's BPM tag (stored by acquire) is not the shown tempo
//   WORD  "A PHRASE"  the artist, title or file name holds it, ignoring ASCII case
//   -TERM             negates a term; FIELD:"A PHRASE" quotes a field's text
//
// The state names and `tagdiffers` are words of the language: to look for an artist
// called "missing", quote it. An empty query matches every item. [any thread]
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/library/Library.h"
#include "host/cli/library/ListedItems.h"

namespace kadrel {

// How far from N (and from N/2 and 2N) a tempo may lie and still mix at N.
inline constexpr double kMixTolerance = 0.04;

// A query that does not parse: `offset` is where the offending term starts in the
// text, `term` is that term as written, `message` says what is wrong with it.
struct QueryError {
    std::size_t offset;
    std::string term;
    std::string message;

    // "tempo:1x0 (at 7): ..." as an error line shows it.
    std::string text() const;
};

class Query {
public:
    struct Term;
    // Matches every item.
    Query();
    ~Query();
    Query(const Query&);
    Query& operator=(const Query&);
    Query(Query&&) noexcept;
    Query& operator=(Query&&) noexcept;

    bool matches(const ListedItem& item) const;
    // Whether it has no term (and so matches every item).
    bool empty() const;

private:
    friend Query parseQuery(std::string_view text);
    std::vector<Term> terms_;
};

// The query in `text`; throws QueryError.
Query parseQuery(std::string_view text);

// Every item of the library that `query` matches, in the library's order (not sorted),
// listed by `rules`. One read of the database and one look at each file. Throws
// LibraryError. [main process]
std::vector<ListedItem> queryLibrary(Library& library, const Query& query, const ListingRules& rules);

}  // namespace kadrel
