/*
 * Checks the query language that picks items out of the library. One test parses each query, runs
 * it over a small fixed library and compares the names of the matching items, in library order.
 * The other feeds in malformed queries and checks what the thrown QueryError reports. The sample
 * items are shared by all the matching rows, so changing one field of an item can alter the
 * expected names of many queries.
 */
#include "host/cli/library/Query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/library/HostAttributes.h"

namespace kadrel {
namespace {

struct Sample {
    std::string name;  // what the cases call the item
    ListedItem item;
};

// Stored and shown tempo are the same here. The settled flag follows the sign: 122.4 gives true,
// -1 gives false, and no tempo leaves it unset. That third state is why "-settled" finds both
// "unsettled" and "failed", while "unsettled" finds only the first.
ListedItem itemOf(const std::string& key, std::optional<double> shown) {
    ListedItem i;
    i.stored.key = key;
    i.stored.tempo = shown;
    i.shownTempo = shown;
    if (shown) i.stored.settled = *shown > 0;
    i.file = FileState::Present;
    return i;
}

// A small library with one item per state the language tells apart.
std::vector<Sample> library() {
    std::vector<Sample> s;
    ListedItem daft = itemOf("/m/Daft Punk/One More Time.flac", 122.4);
    daft.info = {"Daft Punk", "One More Time", "Discovery", "House", "1", 320.0, false};
    // Compared to the whole BPM, the shown 122.4 agrees with this tag, so "tagdiffers" passes the
    // item over.
    daft.tag = "122";
    s.push_back({"daft", daft});

    ListedItem lock = itemOf("/m/Other/slow groove.mp3", 120);
    lock.info = {"Slowhand", "Groove", "Ninety", "Soul", "", std::nullopt, false};
    // The alternative must not count in tempo terms: 90 lies within 4 % of 87, yet "tempo:~87"
    // does not list this item. The tag equals the alternative too, and "tagdiffers" still matches,
    // because it compares with the shown 120.
    lock.alternative = 90;
    lock.alternativeRatio = 0.8;
    lock.tentative = true;
    lock.tag = "90";
    s.push_back({"tentative", lock});

    ListedItem hand = itemOf("/m/Other/hand.ogg", 174);
    hand.stored.handSet = kHandSetByHand;
    hand.confirmed = true;
    // Bare, the word missing is the state and finds only the item whose file is gone; in quotes it
    // is text and finds this title.
    hand.info.title = "Missing You";  // a title that holds a state's name
    s.push_back({"handset", hand});

    // A tempo of -1 counts as none, so "tempo:<=120" leaves this item out although -1 is the
    // smaller number. The tag "x" is not a number and cannot differ from a tempo.
    ListedItem loose = itemOf("/m/Gone/loose.wav", -1);
    loose.stored.settled = false;
    loose.file = FileState::Missing;
    loose.tag = "x";
    s.push_back({"unsettled", loose});

    ListedItem none = itemOf("/m/none.flac", std::nullopt);
    // With no tempo to compare against, even a numeric tag does not make "tagdiffers" match.
    none.tag = "128";
    s.push_back({"failed", none});

    s.push_back({"sixty", itemOf("/m/sixty-four.flac", 64.5)});
    return s;
}

// The names come out in the order library() adds the items, so expected lists must keep that
// order.
std::vector<std::string> matching(const std::string& text) {
    const Query q = parseQuery(text);
    std::vector<std::string> out;
    for (const Sample& s : library())
        if (q.matches(s.item)) out.push_back(s.name);
    return out;
}

using Names = std::vector<std::string>;

// Terms side by side must all match, though each may match in a different field: "daft more" finds
// one word in the artist and the other in the title. For "tempo:~125", 120 is exactly 4 % below
// and still counts, and 64.5 counts through its double, 129.
TEST(Query, MatchesTheItemsEachTermAndCombinationNames) {
    struct Case {
        std::string query;
        Names matches;
    };
    const Names all = {"daft", "tentative", "handset", "unsettled", "failed", "sixty"};
    for (const Case& c : std::vector<Case>{
             {"", all},
             {"   ", all},
             // fields: partial, ASCII case ignored; path is the whole key
             {"artist:daft", {"daft"}},
             {"ARTIST:Punk album:disc", {"daft"}},
             {"title:groove genre:SOUL", {"tentative"}},
             {"artist:\"daft punk\"", {"daft"}},
             {"artist:\"punk daft\"", {}},
             {"path:/m/other/", {"tentative", "handset"}},
             {"path:gone", {"unsettled"}},
             // bare words: artist, title or file name, not album or folder
             {"groove", {"tentative"}},
             {"slowhand", {"tentative"}},
             {"ninety", {}},
             {"gone", {}},
             {"\"more time\"", {"daft"}},
             {"\"missing\"", {"handset"}},
             {"daft more", {"daft"}},
             // tempo, on the tempo as shown (122.4), never on an item without one
             {"tempo:121..124", {"daft"}},
             {"tempo:118..124", {"daft", "tentative"}},
             {"tempo:122.4", {"daft"}},
             {"tempo:122", {}},
             {"tempo:>=140", {"handset"}},
             {"tempo:>120", {"daft", "handset"}},
             {"tempo:<=120", {"tentative", "sixty"}},
             {"tempo:<64.5", {}},
             {"tempo:=120", {"tentative"}},
             {"tempo:170..", {"handset"}},
             {"tempo:..65", {"sixty"}},
             // mixable at 128 (4 %): 122.4 is 4.4 % off; 64.5 is half of 129
             {"tempo:~128", {"sixty"}},
             {"tempo:~125", {"daft", "tentative", "sixty"}},
             {"tempo:~87", {"handset"}},
             // states
             {"settled", {"daft", "tentative", "handset", "sixty"}},
             {"unsettled", {"unsettled"}},
             {"tentative", {"tentative"}},
             {"handset", {"handset"}},
             {"confirmed", {"handset"}},
             {"missing", {"unsettled"}},
             {"failed", {"failed"}},
             {"MISSING", {"unsettled"}},
             // the tag against the shown tempo, to the whole BPM
             {"tagdiffers", {"tentative"}},
             // negation and AND
             {"-settled", {"unsettled", "failed"}},
             {"-handset tempo:>=100", {"daft", "tentative"}},
             {"-artist:daft -path:other", {"unsettled", "failed", "sixty"}},
             {"-\"one more\"", {"tentative", "handset", "unsettled", "failed", "sixty"}},
             {"settled -tentative -handset", {"daft", "sixty"}},
         }) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(matching(c.query), c.matches);
    }
}

// Offsets count from 0 at the start of the query, blanks included: in "settled  bpm:120" the word
// takes 7 characters and the blanks 2, so the bad term stands at 9. An unclosed quote makes the
// term run to the end of the text.
TEST(Query, ATermThatDoesNotParseIsRefusedWhereItStands) {
    struct Case {
        std::string query;
        std::size_t offset;
        std::string term;
        std::string says;  // part of the message
    };
    for (const Case& c : std::vector<Case>{
             {"artist:daft tempo:1x0", 12, "tempo:1x0", "not a decimal number"},
             {"tempo:130..120", 0, "tempo:130..120", "low end is above"},
             {"tempo:..", 0, "tempo:..", "at least one end"},
             {"tempo:", 0, "tempo:", "give a tempo"},
             {"tempo:~0", 0, "tempo:~0", "above 0"},
             {"tempo:>=-5", 0, "tempo:>=-5", "not a decimal number"},
             {"settled  bpm:120", 9, "bpm:120", "no field"},
             {"artist:", 0, "artist:", "no text"},
             {"a -", 2, "-", "negates"},
             {"title:\"open", 0, "title:\"open", "not closed"},
             {"x \"two words", 2, "\"two words", "not closed"},
             {"ti\"tl\"e", 0, "ti\"tl\"e", "whole phrase"},
             {"\"\"", 0, "\"\"", "no text"},
         }) {
        SCOPED_TRACE(c.query);
        try {
            parseQuery(c.query);
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "parsed";
        } catch (const QueryError& e) {
            EXPECT_EQ(e.offset, c.offset);
            EXPECT_EQ(e.term, c.term);
            // Only a part of the message is compared, so its wording can change around that part,
            // while offset and term must be exact.
            EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
            EXPECT_NE(e.text().find(c.term), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kadrel
