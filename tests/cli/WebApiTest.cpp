// The parts of kadrel serve that judge what a request asks for: the byte range of a
// track's file, and the page of the listing.

#include <gtest/gtest.h>

#include <limits>

#include "host/cli/web/ByteRange.h"
#include "host/cli/web/ItemsApi.h"

namespace kadrel::web {
namespace {

using Kind = ByteRange::Kind;

// Each row pairs a header and a file size with the expected answer. Both bounds are inclusive, so
// bytes=10-109 asks for 100 bytes and the last byte of a 1000-byte file is 999. The suffix form
// counts back from the end: bytes=-10 starts at 1000 - 10 = 990.
TEST(ByteRange, EachFormAgainstTheFileSize) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        // Compared only when the result is Kind::Part; in the other rows the zeros are fillers.
        std::uint64_t first, last;
    };
    // A malformed range, a second range, another unit or a number past 64 bits gives
    // Unsatisfiable, the same kind as a range outside the file. It does not fall back to the whole
    // file.
    const Case cases[] = {
        {"", 1000, Kind::Whole, 0, 0},
        {"bytes=0-", 1000, Kind::Part, 0, 999},
        {"bytes=0-0", 1000, Kind::Part, 0, 0},
        {"bytes=10-109", 1000, Kind::Part, 10, 109},
        {"bytes=990-5000", 1000, Kind::Part, 990, 999},  // the last byte cut to the end
        {"bytes=999-", 1000, Kind::Part, 999, 999},
        {"bytes=-10", 1000, Kind::Part, 990, 999},
        {"bytes=-5000", 1000, Kind::Part, 0, 999},         // a suffix longer than the file
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},  // starts at the end
        {"bytes=5-4", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},  // nothing to give of an empty file
        {"bytes=0-1,4-5", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=a-b", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes= 0-1", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1x", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=-", 1000, Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999-", 1000, Kind::Unsatisfiable, 0, 0},  // past 64 bits
        {"items=0-1", 1000, Kind::Unsatisfiable, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const ByteRange r = byteRangeOf(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        if (r.kind == Kind::Part) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}

// Sets the key and leaves the other fields at their defaults, so the listing can match and sort on
// the path alone.
std::vector<ListedItem> itemsNamed(const std::vector<std::string>& keys) {
    std::vector<ListedItem> items;
    for (const std::string& k : keys) {
        ListedItem i;
        i.stored.key = k;
        items.push_back(i);
    }
    return items;
}

TEST(Listing, PagesOfTheMatchingItemsInPathOrder) {
    // The input is out of order on purpose. Comparing bytes would put "Track 10" before "track 2";
    // the expected order ignores case and compares 2 and 10 as numbers.
    const auto items = itemsNamed({"/m/Track 10.flac", "/m/track 2.flac", "/m/Other.mp3", "/n/Track 1.wav"});
    constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
    struct Case {
        const char* query;
        std::size_t offset;
        std::optional<std::size_t> limit;
        // Counts the matches before offset and limit apply: the row with offset 1 and limit 1
        // returns one key but a total of 2.
        std::size_t total;
        std::vector<std::string> keys;
    };
    // All words of a query must match, in either case and with any spacing between them, and a
    // leading minus excludes. With offset 3 and limit kAll, a plain sum would wrap round to 2,
    // below the offset, and lose the last item.
    const Case cases[] = {
        {"", 0, std::nullopt, 4, {"/m/Other.mp3", "/m/track 2.flac", "/m/Track 10.flac", "/n/Track 1.wav"}},
        {"TRACK", 0, std::nullopt, 3, {"/m/track 2.flac", "/m/Track 10.flac", "/n/Track 1.wav"}},
        {"track path:/m/", 1, 1, 2, {"/m/Track 10.flac"}},
        {"  flac   10 ", 0, std::nullopt, 1, {"/m/Track 10.flac"}},
        {"track -path:/n/", 0, std::nullopt, 2, {"/m/track 2.flac", "/m/Track 10.flac"}},
        {"", 3, kAll, 4, {"/n/Track 1.wav"}},  // a limit that would overflow the end
        {"", kAll, kAll, 4, {}},
        {"nothing", 0, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const nlohmann::json page =
            nlohmann::json::parse(listingText(items, {parseQuery(c.query), "path", c.offset, c.limit}));
        EXPECT_EQ(page.at("total"), c.total);
        std::vector<std::string> keys;
        for (const auto& i : page.at("items")) keys.push_back(i.at("key"));
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(Listing, ParametersThatAreNotWholeNumbersOrKnownOrdersAreRefused) {
    // An unknown order throws instead of falling back to a default one.
    EXPECT_THROW(listingRequestOf(std::nullopt, std::string("size"), std::nullopt, std::nullopt),
                 std::invalid_argument);
    // A query that does not parse has its own exception type, QueryError, so a caller can tell it
    // from a bad number or order.
    EXPECT_THROW(listingRequestOf(std::string("tempo:1x0"), std::nullopt, std::nullopt, std::nullopt), QueryError);
    // Must be refused, not wrapped to a huge unsigned value.
    EXPECT_THROW(listingRequestOf(std::nullopt, std::nullopt, std::string("-1"), std::nullopt), std::invalid_argument);
    EXPECT_THROW(listingRequestOf(std::nullopt, std::nullopt, std::nullopt, std::string("10x")), std::invalid_argument);
    EXPECT_THROW(listingRequestOf(std::nullopt, std::nullopt, std::nullopt, std::string("")), std::invalid_argument);
    EXPECT_EQ(listingRequestOf(std::nullopt, std::string("check"), std::string("5"), std::string("7")).limit, 7u);
}

TEST(ItemId, SixteenHexDigitsOfTheKeyAlone) {
    EXPECT_EQ(itemId("/m/a.flac"), itemId("/m/a.flac"));
    EXPECT_NE(itemId("/m/a.flac"), itemId("/m/b.flac"));
    EXPECT_TRUE(looksLikeItemId(itemId("/m/a.flac")));
    EXPECT_EQ(itemId(""), "cbf29ce484222325");  // FNV-1a's offset basis
    // Near misses of a real id: upper-case digits, 15 digits and 17 digits, besides a path that
    // climbs out of its folder.
    for (const char* notId : {"", "../../etc/passwd", "CBF29CE484222325", "cbf29ce48422232", "cbf29ce4842223250"})
        EXPECT_FALSE(looksLikeItemId(notId)) << notId;
}

}  // namespace
}  // namespace kadrel::web
