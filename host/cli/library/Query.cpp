// The query language (Query.h): a tokenizer that cuts the text into terms with their
// offsets, one parser per kind of term, and an evaluator that reads only the listed
// item, never the file.
#include "host/cli/library/Query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "host/cli/library/DecimalNumber.h"

namespace kadrel {

namespace {

// Decides which fields of a Term termMatches reads. Both Tempo and Mix are written "tempo:";
// parseTempo picks Mix when the value starts with "~".
enum class Kind { Text, Tempo, Mix, State };
enum class Field { Words, Artist, Album, Title, Genre, Path };
enum class State { Settled, Unsettled, Tentative, HandSet, Confirmed, Missing, Failed, TagDiffers };

// The names must be lower case, because parseTerm lowers what was typed before it compares.
// "tempo" is not among them: its value is a number, and parseTerm handles it before it walks this
// table.
constexpr std::pair<std::string_view, Field> kFields[] = {
    {"artist", Field::Artist}, {"album", Field::Album}, {"title", Field::Title},
    {"genre", Field::Genre},   {"path", Field::Path},
};
// Compared with a whole bare term after lowering, so "Missing" is a state but "missing1" is a text
// to look for.
constexpr std::pair<std::string_view, State> kStates[] = {
    {"settled", State::Settled}, {"unsettled", State::Unsettled},   {"tentative", State::Tentative},
    {"handset", State::HandSet}, {"confirmed", State::Confirmed},   {"missing", State::Missing},
    {"failed", State::Failed},   {"tagdiffers", State::TagDiffers},
};
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Folds A to Z only. The bytes of other UTF-8 letters pass unchanged, so an accented capital does
// not match its small form.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// Whether `text` holds `needle` (already lowered), ignoring ASCII case.
bool holds(std::string_view text, const std::string& needle) {
    // Only the text's side is folded here; a needle with a capital in it would never be found,
    // which is why parseTerm lowers each needle.
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return lowerAscii(a) == b; });
    return found != text.end() || needle.empty();
}

// The result is a view into `key` and lives no longer than it does. A key without "/" is returned
// whole.
std::string_view fileNameOf(std::string_view key) {
    const std::size_t slash = key.find_last_of('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// One term as written: where it starts, its text, and whether it was led by "-".
struct Token {
    // Counted in bytes from 0; QueryError::text() adds 1 for people.
    std::size_t offset = 0;
    // This and `body` are views into the query text, so a Token must not outlive the text given to
    // parseQuery.
    std::string_view written;  // the whole term, "-" included
    std::string_view body;     // without the "-"
    bool negated = false;
};

// Copies the term into the error, since the exception may outlive the text that the token points
// into.
[[noreturn]] void refuse(const Token& t, std::string message) {
    throw QueryError{t.offset, std::string(t.written), std::move(message)};
}

// Cuts `text` at spaces outside double quotes.
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        const std::size_t start = at;
        bool quoted = false;
        // Quotes may open in the middle of a term, so artist:"daft punk" stays one term. The
        // quotes are kept here; unquoted() checks and removes them later.
        while (at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t'))) {
            if (text[at] == '"') quoted = !quoted;
            ++at;
        }
        Token t{start, text.substr(start, at - start), text.substr(start, at - start), false};
        // Still set only when the text ran out inside a quote, as the loop does not stop at a
        // blank within one.
        if (quoted) refuse(t, "a quote is not closed");
        // The body has at least one character, because `start` is never a blank. Only one "-" is
        // taken off: "--x" negates a search for "-x". A quoted "-x" starts with the quote and so
        // is not negated.
        if (t.body.front() == '-') {
            t.negated = true;
            t.body.remove_prefix(1);
            if (t.body.empty()) refuse(t, "\"-\" negates the term right after it, with no space between");
        }
        out.push_back(t);
    }
    return out;
}

// `text` without its enclosing quotes; refused when it is empty or quoted only in part.
std::string unquoted(const Token& t, std::string_view text) {
    // Takes off one outer pair. A phrase of nothing but two quotes becomes empty here and is
    // refused below, so no term ends up with an empty needle that would match every item.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text.find('"') != std::string_view::npos)
        refuse(t, "a quote may only enclose a whole phrase or a field's whole text");
    if (text.empty()) refuse(t, "there is no text to look for");
    return std::string(text);
}

double number(const Token& t, std::string_view text) {
    const std::optional<double> n = parseDecimal(text);
    if (!n) refuse(t, notADecimal(text));
    return *n;
}

}  // namespace

// Defined here because the header only declares it. One struct serves all kinds, and the infinite
// defaults leave a side of a tempo range that was not given without a limit.
struct Query::Term {
    Kind kind = Kind::Text;
    bool negated = false;
    Field field = Field::Words;
    std::string needle;  // lowered
    // Tempo: low and high bounds, each closed or open. Mix: the tempo in `low`.
    double low = -kInfinity, high = kInfinity;
    bool lowOpen = false, highOpen = false;
    State state = State::Settled;
};

namespace {

using Term = Query::Term;

// tempo:A..B, tempo:>=N (and >, <=, <, =, or N alone) and tempo:~N.
void parseTempo(const Token& t, std::string_view value, Term& term) {
    term.kind = Kind::Tempo;
    if (value.empty()) refuse(t, "give a tempo, a range A..B, a comparison such as >=140, or ~N");
    // Checked first, since "~" changes the kind of the term: the number goes into `low` as the
    // tempo to mix at and `high` is not used.
    if (value.front() == '~') {
        term.kind = Kind::Mix;
        term.low = number(t, value.substr(1));
        // mixesAt() takes its tolerance as a share of the tempo, so a negative number would give a
        // negative width that nothing fits.
        if (term.low <= 0) refuse(t, "a tempo to mix at is above 0");
        return;
    }
    // Both ends belong to the range. "120..130" sets low 120 and high 130; "120.." sets only low
    // and leaves high at infinity; "128..128" is allowed and means exactly 128.
    if (const std::size_t dots = value.find(".."); dots != std::string_view::npos) {
        const std::string_view a = value.substr(0, dots), b = value.substr(dots + 2);
        if (a.empty() && b.empty()) refuse(t, "give at least one end of the range A..B");
        if (!a.empty()) term.low = number(t, a);
        if (!b.empty()) term.high = number(t, b);
        if (term.low > term.high) refuse(t, "the range's low end is above its high end");
        return;
    }
    // The first match wins, so the two-character signs must come before their first characters:
    // with ">" ahead of ">=", the value ">=140" would leave "=140" to be read as a number.
    constexpr std::string_view kCompare[] = {">=", "<=", ">", "<", "="};
    std::string_view op;
    for (std::string_view c : kCompare)
        if (value.substr(0, c.size()) == c) {
            op = c;
            break;
        }
    const double n = number(t, value.substr(op.size()));
    // ">140" gives low 140 with that end open, so 140 itself does not match and 140.1 does.
    if (op == ">=" || op == ">") term.low = n, term.lowOpen = op == ">";
    if (op == "<=" || op == "<") term.high = n, term.highOpen = op == "<";
    // Exact equality works here because the item's side comes from roundedAsShown(), which turns
    // the shown text into a number with the same parseDecimal() as number() does.
    if (op == "=" || op.empty()) term.low = term.high = n;
}

Term parseTerm(const Token& t) {
    Term term;
    term.negated = t.negated;
    const std::string_view body = t.body;
    const std::size_t colon = body.find(':');
    // A leading quote makes the term plain text even when it holds a colon. The quotes are still
    // in `body` when it is compared with the state names, so a quoted "missing" cannot equal one.
    if (body.front() == '"' || colon == std::string_view::npos) {
        const std::string word = lowered(body);
        for (const auto& [name, state] : kStates)
            if (word == name) {
                term.kind = Kind::State;
                term.state = state;
                return term;
            }
        term.needle = lowered(unquoted(t, body));
        return term;
    }
    // Split at the first colon, with the name in either case: "Path:a:b" looks for "a:b" in the
    // key. Unlike a bare term, a field's value is not compared with the state names.
    const std::string name = lowered(body.substr(0, colon));
    const std::string_view value = body.substr(colon + 1);
    if (name == "tempo") {
        parseTempo(t, value, term);
        return term;
    }
    for (const auto& [fieldName, field] : kFields)
        if (name == fieldName) {
            term.field = field;
            term.needle = lowered(unquoted(t, value));
            return term;
        }
    refuse(t, "\"" + std::string(body.substr(0, colon)) +
                  ":\" is no field; the fields are artist:, album:, title:, genre:, path: and tempo: (quote a "
                  "phrase that holds a colon)");
}

// A bare term must lie wholly within the artist, the title or the file name; it is not looked for
// across two of them, nor in the album, genre or folders. Separate terms may each match a
// different one.
bool textMatches(const Term& term, const ListedItem& item) {
    switch (term.field) {
        case Field::Artist: return holds(item.info.artist, term.needle);
        case Field::Album: return holds(item.info.album, term.needle);
        case Field::Title: return holds(item.info.title, term.needle);
        case Field::Genre: return holds(item.info.genre, term.needle);
        case Field::Path: return holds(item.stored.key, term.needle);
        case Field::Words:
            return holds(item.info.artist, term.needle) || holds(item.info.title, term.needle) ||
                   holds(fileNameOf(item.stored.key), term.needle);
    }
    return false;
}

// The shown tempo as its text shows it, when the item has one.
std::optional<double> shownValue(const ListedItem& item) {
    // hasTempo() also turns away the -1 of an unsettled track, and guarantees that there is a
    // value to dereference below.
    if (!hasTempo(item)) return std::nullopt;
    return roundedAsShown(*item.shownTempo);
}

bool tempoMatches(const Term& term, double tempo) {
    const bool aboveLow = term.lowOpen ? tempo > term.low : tempo >= term.low;
    const bool belowHigh = term.highOpen ? tempo < term.high : tempo <= term.high;
    return aboveLow && belowHigh;
}

bool mixesAt(double tempo, double at) {
    // The tolerance grows with each of the three tempos. For 120 the accepted spans are 57.6 to
    // 62.4, 115.2 to 124.8 and 230.4 to 249.6.
    for (const double m : {at / 2, at, at * 2})
        if (std::fabs(tempo - m) <= m * kMixTolerance) return true;
    return false;
}

// The BPM tag (whole BPM as tags hold it) is not the shown tempo, or not a number.
bool tagDiffers(const ListedItem& item) {
    const std::optional<double> shown = shownValue(item);
    // With no shown tempo or no tag there is nothing to compare, so such an item does not match
    // `tagdiffers` and does match `-tagdiffers`.
    if (!shown || !item.tag) return false;
    const std::optional<double> tagged = tagNumber(*item.tag);
    // Compared as whole numbers: a shown 127.6 agrees with a tag of "128" but not with "127". The
    // shown tempo is the one folded into the user's range, so a tag of "85" differs from a shown
    // 170.
    return !tagged || std::lround(*tagged) != std::lround(*shown);
}

// The states are not exclusive. An item without a tempo whose stored flag says it did not settle
// is both `failed` and `unsettled`.
bool stateMatches(State state, const ListedItem& item) {
    const StoredTrack& t = item.stored;
    switch (state) {
        case State::Settled: return t.tempo && !t.isUnsettled();
        case State::Unsettled: return t.isUnsettled();
        case State::Tentative: return item.tentative;
        case State::HandSet: return t.isHandSet();
        case State::Confirmed: return item.confirmed;
        // An item whose file state is Unknown does not count as missing.
        case State::Missing: return item.file == FileState::Missing;
        case State::Failed: return !t.tempo;
        case State::TagDiffers: return tagDiffers(item);
    }
    return false;
}

// Leaves negation to Query::matches(). An item without a shown tempo fails each tempo term, so
// "-tempo:>=140" keeps it.
bool termMatches(const Term& term, const ListedItem& item) {
    switch (term.kind) {
        case Kind::Text: return textMatches(term, item);
        case Kind::State: return stateMatches(term.state, item);
        case Kind::Tempo: {
            const std::optional<double> shown = shownValue(item);
            return shown && tempoMatches(term, *shown);
        }
        case Kind::Mix: {
            const std::optional<double> shown = shownValue(item);
            return shown && mixesAt(*shown, term.low);
        }
    }
    return false;
}

}  // namespace

std::string QueryError::text() const {
    return "\"" + term + "\" (at character " + std::to_string(offset + 1) + "): " + message;
}

// Defaulted here and not in the header, because copying or destroying the vector needs the
// complete Term.
Query::Query() = default;
Query::~Query() = default;
Query::Query(const Query&) = default;
Query& Query::operator=(const Query&) = default;
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(Query&&) noexcept = default;

bool Query::empty() const { return terms_.empty(); }

bool Query::matches(const ListedItem& item) const {
    // A term rejects the item when its result equals its negation: a plain term that fails, or a
    // negated one that holds.
    for (const Term& term : terms_)
        if (termMatches(term, item) == term.negated) return false;
    return true;
}

Query parseQuery(std::string_view text) {
    Query query;
    // The whole text is cut before the first term is parsed, so an unclosed quote at the end is
    // reported ahead of an unknown field at the start.
    for (const Token& t : tokens(text)) query.terms_.push_back(parseTerm(t));
    return query;
}

std::vector<ListedItem> queryLibrary(Library& library, const Query& query, const ListingRules& rules) {
    std::vector<ListedItem> out;
    for (StoredTrack& t : library.all()) {
        // The item is built before the match because the terms read values worked out for it, such
        // as the shown tempo and the file state. The track is moved from and must not be read
        // afterwards.
        ListedItem item = listedItem(std::move(t), true, rules);
        if (query.matches(item)) out.push_back(std::move(item));
    }
    return out;
}

}  // namespace kadrel
