#include "host/cli/batch/ResultLine.h"

#include <cmath>
#include <stdexcept>

#include "contract/KadrelProgress.h"
#include "contract/TempoRounding.h"
#include "host/cli/output/JsonText.h"

namespace kadrel {

namespace {

using nlohmann::json;

const json& field(const json& j, const char* name) {
    if (!j.contains(name)) throw std::invalid_argument(std::string("no \"") + name + "\"");
    return j[name];
}

std::string text(const json& j, const char* name) {
    const json& v = field(j, name);
    if (!v.is_string() || v.get<std::string>().empty())
        throw std::invalid_argument(std::string("\"") + name + "\" is not a non-empty string");
    return v.get<std::string>();
}

// A name's exact bytes: its "…Bytes" form when the line has one (JsonText.h), else
// its text. No file name holds a NUL byte, and one would cut the name the system is
// given short of the key that is stored: another file's result under this name.
std::string name(const json& j, const char* member) {
    const std::string exact = member + std::string(kExactBytesSuffix);
    std::string bytes;
    if (!j.contains(exact)) {
        bytes = text(j, member);
    } else {
        const std::optional<std::string> decoded = exactMember(j, member);
        if (!decoded || decoded->empty())
            throw std::invalid_argument("\"" + exact + "\" is not a name's bytes, percent-escaped");
        bytes = *decoded;
    }
    if (bytes.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string("\"") + member + "\" holds a NUL byte");
    return bytes;
}

double number(const json& j, const char* name) {
    const json& v = field(j, name);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw std::invalid_argument(std::string("\"") + name + "\" is not a number");
    return v.get<double>();
}

// The highest whole tempo the filter scores: 145.
constexpr double kHighestTempo = KadrelLowestCandidateBpm + static_cast<double>(KadrelCandidateCount) - 1;

// A tempo a commit of the module can store, or a refusal: -1 (not settled), or one of
// the whole tempos the filter scores. A line that holds anything else was not written
// by acquire, and a value outside that range would be shown, tagged and exported.
double storedTempo(double tempo) {
    const bool whole = StoredTempo(static_cast<float>(tempo)) == tempo;
    const bool scored = tempo >= KadrelLowestCandidateBpm && tempo <= kHighestTempo;
    if (!(whole && (scored || tempo == -1)))
        throw std::invalid_argument("\"tempo\" " + json(tempo).dump() +
                                    " is not a tempo as stored (-1, or a whole tempo from " +
                                    json(KadrelLowestCandidateBpm).dump() + " to " + json(kHighestTempo).dump() + ")");
    return tempo;
}

// A tag's text, possibly empty: its exact bytes from its "…Bytes" form when the line
// has one (JsonText.h), else the string.
std::string tagText(const json& j, const char* member) {
    const json& v = field(j, member);
    if (!v.is_string()) throw std::invalid_argument(std::string("\"tags\".\"") + member + "\" is not a string");
    if (!j.contains(member + std::string(kExactBytesSuffix))) return v.get<std::string>();
    const std::optional<std::string> exact = exactMember(j, member);
    if (!exact)
        throw std::invalid_argument(std::string("\"tags\".\"") + member + "Bytes\" is not percent-escaped bytes");
    return *exact;
}

void readTags(const json& j, MeasuredResult& r) {
    if (!j.is_object()) throw std::invalid_argument("\"tags\" is not an object");
    TrackInfo t;
    t.artist = tagText(j, "artist");
    t.title = tagText(j, "title");
    t.album = tagText(j, "album");
    t.genre = tagText(j, "genre");
    t.track = tagText(j, "track");
    if (!field(j, "duration").is_null()) t.seconds = number(j, "duration");
    r.bpmTag = tagText(j, "bpmTag");
    r.tags = std::move(t);
}

}  // namespace

json trackTagsJson(const TrackInfo& tags, const std::string& bpmTag) {
    return {{"artist", tags.artist}, {"title", tags.title},
            {"album", tags.album},   {"genre", tags.genre},
            {"track", tags.track},   {"duration", tags.seconds ? json(*tags.seconds) : json(nullptr)},
            {"bpmTag", bpmTag}};
}

std::optional<MeasuredResult> readResultLine(const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) throw std::invalid_argument("not JSON (a truncated or damaged line)");
    if (!j.is_object()) throw std::invalid_argument("not a JSON object");
    if (text(j, "status") != kMeasuredStatus) {
        name(j, "path");
        return std::nullopt;
    }
    MeasuredResult r;
    r.key = name(j, "key");
    r.path = j.contains("path") || j.contains("pathBytes") ? name(j, "path") : r.key;
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    r.nameMayBeLossy = (!j.contains("keyBytes") && r.key.find(kReplacement) != std::string::npos) ||
                       (!j.contains("pathBytes") && r.path.find(kReplacement) != std::string::npos);
    r.tempo = storedTempo(number(j, "tempo"));
    r.date = number(j, "date");
    // Variant dates from 1900 to 9999.
    if (r.date < 1 || r.date >= 2958466) throw std::invalid_argument("\"date\" is not a date");
    if (j.contains("confidence")) {
        r.confidence = number(j, "confidence");
        if (*r.confidence < 0) throw std::invalid_argument("\"confidence\" is below 0");
    }
    if (j.contains("alternative")) {
        r.alternative = number(j, "alternative");
        r.alternativeRatio = number(j, "alternativeRatio");
        const double a = *r.alternative;
        if (std::floor(a) != a || a < KadrelLowestCandidateBpm || a > kHighestTempo)
            throw std::invalid_argument("\"alternative\" is no tempo the filter scores");
        if (!(*r.alternativeRatio > 0 && *r.alternativeRatio <= 1))
            throw std::invalid_argument("\"alternativeRatio\" is not above 0 and at most 1");
    }
    r.fingerprint = portableFromJson(field(j, "fingerprint"));
    r.identity = identityFromJson(j["fingerprint"]);
    if (j.contains("tags")) readTags(j["tags"], r);
    return r;
}

LineRead readBoundedLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    bool tooLong = false, readAny = false;
    char chunk[4096];
    for (;;) {
        in.getline(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(in.gcount());
        readAny = readAny || got > 0;
        // Ended by its newline (counted, not stored), by the end of the input, or by a
        // full chunk (the fail bit alone), after which the line goes on.
        const bool ended = in.good() || in.eof();
        const std::size_t stored = in.good() ? got - 1 : got;
        if (!tooLong && line.size() + stored > limit) {
            tooLong = true;
            std::string().swap(line);
        }
        if (!tooLong) line.append(chunk, stored);
        if (ended || in.bad()) break;
        in.clear(in.rdstate() & ~std::ios::failbit);
    }
    if (!readAny && !in.good()) return LineRead::End;
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

}  // namespace kadrel
