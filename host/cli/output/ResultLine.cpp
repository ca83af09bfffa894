/*
 * Reads one line of JSON back into a MeasuredResult and checks the members on the way. The small
 * readers build on field, which insists that a member exists; text, name and number then insist on
 * its kind, and they refuse with a std::invalid_argument that names the member. A line with
 * another status than the measured one gives nullopt, not an error.
 */
#include "host/cli/output/ResultLine.h"

#include <cmath>
#include <stdexcept>

#include "contract/TempoRounding.h"
#include "host/cli/output/JsonText.h"

namespace kadrel {

namespace {

using nlohmann::json;

const json& field(const json& j, const char* name) {
    // Checked first because operator[] on a const object must not be given a name it lacks.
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
// its text.
std::string name(const json& j, const char* member) {
    const std::string exact = member + std::string(kExactBytesSuffix);
    if (!j.contains(exact)) return text(j, member);
    const std::optional<std::string> bytes = exactMember(j, member);
    // A damaged exact form is refused without falling back to the text, which may hold U+FFFD
    // where bytes were lost.
    if (!bytes || bytes->empty()) throw std::invalid_argument("\"" + exact + "\" is not a name's bytes, percent-escaped");
    return *bytes;
}

double number(const json& j, const char* name) {
    const json& v = field(j, name);
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        throw std::invalid_argument(std::string("\"") + name + "\" is not a number");
    return v.get<double>();
}

// The tempo exactly as the commit's rule leaves it, or a refusal: a line that holds
// anything else was not written by acquire.
double storedTempo(double tempo) {
    // Rounding a tempo that is already rounded must give it back unchanged; one with further
    // digits differs and is refused.
    const bool asCommitted = tempo != 0 && StoredTempo(static_cast<float>(tempo)) == tempo;
    if (!asCommitted) throw std::invalid_argument("\"tempo\" " + json(tempo).dump() + " is not a tempo as stored");
    return tempo;
}

}  // namespace

std::optional<MeasuredResult> readResultLine(const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) throw std::invalid_argument("not JSON (a truncated or damaged line)");
    if (!j.is_object()) throw std::invalid_argument("not a JSON object");
    if (text(j, "status") != kMeasuredStatus) {
        // The result is dropped on purpose: the call only checks that the line names a path.
        name(j, "path");
        return std::nullopt;
    }
    MeasuredResult r;
    r.key = name(j, "key");
    // Either form of the path is enough; without both, the key stands in.
    r.path = j.contains("path") || j.contains("pathBytes") ? name(j, "path") : r.key;
    r.tempo = storedTempo(number(j, "tempo"));
    r.date = number(j, "date");
    // Variant dates from 1900 to 9999.
    if (r.date < 1 || r.date >= 2958466) throw std::invalid_argument("\"date\" is not a date");
    if (j.contains("confidence")) r.confidence = number(j, "confidence");
    r.fingerprint = portableFromJson(field(j, "fingerprint"));
    // Relies on field having thrown above when the member is missing.
    r.identity = identityFromJson(j["fingerprint"]);
    return r;
}

}  // namespace kadrel
