/*
 * Turns track requests and outcomes into JSON and back. A worker's reply is the printed line's
 * object plus the failure's kind, so both are built by outcomeJson and read by outcomeOf, where an
 * absent optional member simply stays empty. Import takes the separate path through
 * readResultLine, whose helpers throw with a message naming what is wrong. Writers and readers
 * spell the member names separately, so a renamed member has to change in the put functions, in
 * the read functions and in the import checks together.
 */
#include "host/cli/batch/TrackCodec.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "contract/KadrelProgress.h"
#include "contract/TempoRounding.h"
#include "host/cli/output/JsonText.h"

namespace kadrel {

using nlohmann::json;

const char* statusName(TrackStatus status) {
    switch (status) {
        case TrackStatus::Stored: return "stored";
        case TrackStatus::Skipped: return "skipped";
        case TrackStatus::Measured: return "measured";
        case TrackStatus::Failed: return "failed";
        case TrackStatus::Ignored: return "ignored";
    }
    return "failed";
}

namespace {

// statusNamed searches this list, so a new status belongs here as well as in statusName. Left out,
// its printed lines would be refused by outcomeFromLine and its worker replies read as Failed.
constexpr TrackStatus kStatuses[] = {TrackStatus::Stored, TrackStatus::Skipped, TrackStatus::Measured,
                                     TrackStatus::Failed, TrackStatus::Ignored};

std::optional<TrackStatus> statusNamed(const std::string& name) {
    for (const TrackStatus s : kStatuses)
        if (name == statusName(s)) return s;
    return std::nullopt;
}

// The failure kinds as the worker's reply names them (no line shows them).
constexpr std::pair<FailureKind, const char*> kKindNames[] = {
    {FailureKind::Usage, "usage"},
    {FailureKind::File, "file"},
    {FailureKind::Content, "content"},
    {FailureKind::Changed, "changed"},
    {FailureKind::Module, "module"},
    {FailureKind::Library, "library"},
    {FailureKind::Locked, "locked"},
    {FailureKind::WorkerDied, "workerDied"},
    {FailureKind::Interrupted, "interrupted"},
};

const char* kindName(FailureKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "file";
}

// An unknown name falls back to File, the same kind that kindName falls back to, so a kind missing
// from the table still crosses the pipe, but as a plain file failure.
FailureKind kindNamed(const std::string& name) {
    for (const auto& [k, n] : kKindNames)
        if (name == n) return k;
    return FailureKind::File;
}

// ---- requests

json requestJson(const TrackRequest& r) {
    // unpackRequest demands each of these members except "afterLock", so one dropped or renamed
    // here makes the worker's side throw.
    return {{"path", r.path},
            {"key", r.key},
            {"module", r.modulePath},
            {"force", r.force},
            {"sampleFrames", r.sampleFrames},
            {"writeTags", r.writeTags},
            {"forceTags", r.forceTags},
            {"wholeTracks", r.wholeTracks},
            {"retryUnsettled", r.retryUnsettled},
            {"range", r.range},
            {"noStore", r.noStore},
            {"afterLock", r.afterLock}};
}

// ---- outcomes, written

json identityJson(const FileIdentity& f) {
    return {{"device", f.device},
            {"inode", f.inode},
            {"size", f.size},
            {"modifiedNs", f.modifiedNs},
            {"changedNs", f.changedNs}};
}

// A measured track's "fingerprint" (Fingerprint.h): the identity's five numbers and
// the content hash.
json fingerprintJson(const FileFingerprint& f) {
    // Size and modification time are written once, from the identity. The readers take them back
    // through portableFromJson, and identityFromJson copies them from there.
    json j = identityJson(f.identity);
    j["contentHash"] = f.portable.contentHash;
    return j;
}

// An unknown duration is written as null and not left out, because readTags requires the member
// and takes null as unknown.
json tagsJson(const TrackInfo& tags, const std::string& bpmTag) {
    return {{"artist", tags.artist}, {"title", tags.title},
            {"album", tags.album},   {"genre", tags.genre},
            {"track", tags.track},   {"duration", tags.seconds ? json(*tags.seconds) : json(nullptr)},
            {"bpmTag", bpmTag}};
}

// Tests whether a value is there, not whether it is zero: 0.0 seconds is written, an unknown
// length is not.
template <typename T>
void putIf(json& j, const char* name, const std::optional<T>& value) {
    if (value) j[name] = *value;
}

void putFlag(json& j, const char* name, bool value) {
    if (value) j[name] = true;
}

void putText(json& j, const char* name, const std::string& value) {
    if (!value.empty()) j[name] = value;
}

void putPlayed(json& j, const TrackOutcome& o) {
    putIf(j, "audioSeconds", o.audioSeconds);
    putIf(j, "trackSeconds", o.trackSeconds);
    putIf(j, "sampleRate", o.sampleRate);
    putIf(j, "channels", o.channels);
    putIf(j, "seconds", o.seconds);
    putText(j, "warning", o.warning);
}

void putTempo(json& j, const TrackOutcome& o) {
    // "settled" is written even when false, unlike the flags set by putFlag, but only beside a
    // tempo. An unsettled track thus shows tempo -1 with settled false, while a failed one without
    // a tempo shows neither.
    if (o.tempo) {
        j["tempo"] = *o.tempo;
        j["settled"] = o.settled;
    }
    putIf(j, "confidence", o.confidence);
    if (o.alternative) {
        j["alternative"] = o.alternative->tempo;
        j["alternativeRatio"] = o.alternative->ratio;
    }
}

void putMeasured(json& j, const TrackOutcome& o) {
    putIf(j, "date", o.date);
    putText(j, "dateText", o.dateText);
    if (o.fingerprint) j["fingerprint"] = fingerprintJson(*o.fingerprint);
    // The bpmTag text travels inside "tags", so it is dropped when the outcome has no tags.
    if (o.tags) j["tags"] = tagsJson(*o.tags, o.bpmTag);
}

void putFailure(json& j, const TrackOutcome& o) {
    if (!o.failure) return;
    j["error"] = o.failure->reason;
    // An outcome can carry a failure without counting as failed, so its kind alone does not set
    // the flag. A Content failure printed without the flag reads back from the line as File.
    if (o.failed() && o.failure->kind == FailureKind::Content) j["fileFault"] = true;
    if (o.failure->kind == FailureKind::Locked) j["libraryLocked"] = true;
    if (o.failedFile) j["fileIdentity"] = identityJson(*o.failedFile);
}

// ---- outcomes, read

// A text member as the message or the line holds it, or empty text when it is not
// there. The pipe carries every name byte for byte; a line is read as it shows a name
// (the U+FFFD form), as a person reads it.
std::string textOf(const json& j, const char* name) {
    // find gives end() for a missing member and also when j is no object, so a malformed "tag"
    // yields empty texts here instead of an exception.
    const auto it = j.find(name);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagOf(const json& j, const char* name) {
    const auto it = j.find(name);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// A null is no number and gives an empty result, which is how a "duration" of null returns as
// unknown. A whole number such as 128 is accepted where a double is asked for.
template <typename T>
std::optional<T> numberOf(const json& j, const char* name) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<T>();
}

// Keeps "not there" apart from "there but empty": a present member that is no string gives empty
// text, not nullopt.
std::optional<std::string> textIf(const json& j, const char* name) {
    if (!j.contains(name)) return std::nullopt;
    return textOf(j, name);
}

// All five members are required, and at() throws when one is missing. outcomeFromLine turns that
// into an empty result; unpackOutcome passes it on to its caller.
FileIdentity identityOfJson(const json& j) {
    return {j.at("device").get<std::uint64_t>(), j.at("inode").get<std::uint64_t>(), j.at("size").get<std::uint64_t>(),
            j.at("modifiedNs").get<std::int64_t>(), j.at("changedNs").get<std::int64_t>()};
}

TrackInfo tagsOfJson(const json& j, std::string& bpmTag) {
    TrackInfo t;
    t.artist = textOf(j, "artist");
    t.title = textOf(j, "title");
    t.album = textOf(j, "album");
    t.genre = textOf(j, "genre");
    t.track = textOf(j, "track");
    t.seconds = numberOf<double>(j, "duration");
    bpmTag = textOf(j, "bpmTag");
    return t;
}

void readTempo(const json& j, TrackOutcome& o) {
    o.tempo = numberOf<double>(j, "tempo");
    o.settled = flagOf(j, "settled");
    o.confidence = numberOf<double>(j, "confidence");
    const std::optional<double> alternative = numberOf<double>(j, "alternative");
    const std::optional<double> ratio = numberOf<double>(j, "alternativeRatio");
    // Half a pair is dropped: a tempo without its ratio, or the reverse, leaves the alternative
    // empty.
    if (alternative && ratio) o.alternative = AlternativeTempo{*alternative, *ratio};
}

void readPlayed(const json& j, TrackOutcome& o) {
    o.audioSeconds = numberOf<double>(j, "audioSeconds");
    o.trackSeconds = numberOf<double>(j, "trackSeconds");
    o.sampleRate = numberOf<std::uint32_t>(j, "sampleRate");
    o.channels = numberOf<std::uint32_t>(j, "channels");
    o.seconds = numberOf<double>(j, "seconds");
    o.warning = textOf(j, "warning");
}

// The portable part of a line's "fingerprint"; throws std::invalid_argument saying
// which member is missing or of the wrong kind.
PortableFingerprint portableFromJson(const json& j) {
    // The member lookup below needs an object, and its contains test must come before the []
    // because reading a missing key of a const json is undefined.
    if (!j.is_object()) throw std::invalid_argument("\"fingerprint\" is not an object");
    const auto field = [&](const char* name) -> const json& {
        if (!j.contains(name)) throw std::invalid_argument(std::string("\"fingerprint\" has no \"") + name + "\"");
        return j[name];
    };
    PortableFingerprint p;
    const json& size = field("size");
    const json& modified = field("modifiedNs");
    const json& hash = field("contentHash");
    // The parser stores a non-negative whole number as unsigned, while a value built in code may
    // be held as signed, so both forms pass. 2048 is accepted; 2048.0 is a floating-point number
    // and is refused, as is -1.
    if (!size.is_number_unsigned() && !(size.is_number_integer() && size.get<std::int64_t>() >= 0))
        throw std::invalid_argument("the fingerprint's \"size\" is not a whole number");
    if (!modified.is_number_integer())
        throw std::invalid_argument("the fingerprint's \"modifiedNs\" is not a whole number");
    if (!hash.is_string() || hash.get<std::string>().size() != 16)
        throw std::invalid_argument("the fingerprint's \"contentHash\" is not 16 hexadecimal digits");
    p.size = size.get<std::uint64_t>();
    p.modifiedNs = modified.get<std::int64_t>();
    p.contentHash = hash.get<std::string>();
    return p;
}

// The identity on the measuring machine that a line's "fingerprint" carries; empty when
// it holds none of "device", "inode" and "changedNs" (a line not written by acquire).
// Throws std::invalid_argument when only some are there, or one is no whole number.
std::optional<FileIdentity> identityFromJson(const json& j) {
    // The three members come together or not at all. With none the identity is empty; with only
    // "inode" the count is 1, so reading goes on and the check of "device" throws. Counting first
    // is what tells a line without an identity from a damaged one.
    if (!j.is_object()) throw std::invalid_argument("\"fingerprint\" is not an object");
    const char* const names[] = {"device", "inode", "changedNs"};
    std::size_t present = 0;
    for (const char* name : names) present += j.contains(name) ? 1 : 0;
    if (present == 0) return std::nullopt;
    const auto whole = [&](const char* name, bool unsignedOnly) -> const json& {
        const bool fits =
            j.contains(name) && (unsignedOnly ? j[name].is_number_unsigned() : j[name].is_number_integer());
        if (!fits) throw std::invalid_argument(std::string("the fingerprint's \"") + name + "\" is not a whole number");
        return j[name];
    };
    // Size and time pass the portable checks first, so a fault in them is reported before one in
    // the device or inode.
    const PortableFingerprint portable = portableFromJson(j);
    FileIdentity id;
    id.device = whole("device", true).get<std::uint64_t>();
    id.inode = whole("inode", true).get<std::uint64_t>();
    id.size = portable.size;
    id.modifiedNs = portable.modifiedNs;
    id.changedNs = whole("changedNs", false).get<std::int64_t>();
    return id;
}

void readMeasured(const json& j, TrackOutcome& o) {
    o.date = numberOf<double>(j, "date");
    o.dateText = textOf(j, "dateText");
    if (j.contains("fingerprint")) {
        const json& f = j["fingerprint"];
        // Without the machine's own numbers the identity becomes a default one, yet the portable
        // part stays required: a fingerprint lacking "contentHash" throws, and outcomeFromLine
        // then gives up the whole line.
        o.fingerprint = FileFingerprint{identityFromJson(f).value_or(FileIdentity{}), portableFromJson(f)};
    }
    if (j.contains("tags") && j["tags"].is_object()) o.tags = tagsOfJson(j["tags"], o.bpmTag);
}

void readFailure(const json& j, TrackOutcome& o) {
    if (!j.contains("error")) return;
    // A worker's reply names its kind in "failure", which takes precedence. A printed line has
    // only the flags, so a Module failure stays Module over the pipe but comes back from a line as
    // File.
    FailureKind kind = FailureKind::File;
    if (j.contains("failure"))
        kind = kindNamed(textOf(j, "failure"));
    else if (flagOf(j, "fileFault"))
        kind = FailureKind::Content;
    else if (flagOf(j, "libraryLocked"))
        kind = FailureKind::Locked;
    o.failure = Failure{kind, textOf(j, "error")};
    if (j.contains("fileIdentity")) o.failedFile = identityOfJson(j["fileIdentity"]);
}

TrackOutcome outcomeOf(const json& j) {
    TrackOutcome o;
    o.path = textOf(j, "path");
    o.key = textOf(j, "key");
    // "status" is the one member demanded outright. A name that is not known counts as Failed;
    // this matters for worker replies, as outcomeFromLine has already turned such lines away.
    o.status = statusNamed(j.at("status").get<std::string>()).value_or(TrackStatus::Failed);
    readTempo(j, o);
    // The reason has two spellings depending on the status, matching outcomeJson, so the status
    // must be set before this step.
    o.reason = textOf(j, o.status == TrackStatus::Ignored ? "reason" : "skipped");
    o.movedFrom = textIf(j, "movedFrom");
    readPlayed(j, o);
    if (j.contains("tag")) o.tag = TagReport{textOf(j["tag"], "outcome"), textOf(j["tag"], "reason")};
    o.tagsRead = flagOf(j, "tagsRead");
    o.knownBad = flagOf(j, "knownBad");
    o.interrupted = flagOf(j, "interrupted");
    readMeasured(j, o);
    readFailure(j, o);
    return o;
}

}  // namespace

std::string packRequest(const TrackRequest& request) { return packMessage(requestJson(request)); }

TrackRequest unpackRequest(const std::string& message) {
    const json j = unpackMessage(message);
    TrackRequest r;
    r.path = j.at("path").get<std::string>();
    r.key = j.at("key").get<std::string>();
    r.modulePath = j.at("module").get<std::string>();
    r.force = j.at("force").get<bool>();
    r.sampleFrames = j.at("sampleFrames").get<long>();
    r.writeTags = j.at("writeTags").get<bool>();
    r.forceTags = j.at("forceTags").get<bool>();
    r.wholeTracks = j.at("wholeTracks").get<bool>();
    r.retryUnsettled = j.at("retryUnsettled").get<bool>();
    r.range = j.at("range").get<std::string>();
    r.noStore = j.at("noStore").get<bool>();
    // A message without this member reads as false, while a missing member above throws.
    r.afterLock = j.value("afterLock", false);
    return r;
}

json outcomeJson(const TrackOutcome& o) {
    json j = {{"path", o.path}};
    putText(j, "key", o.key);
    j["status"] = statusName(o.status);
    putTempo(j, o);
    // An ignored path shows its reason even when the text is empty; for the other statuses an
    // empty reason leaves "skipped" out.
    if (o.status == TrackStatus::Ignored)
        j["reason"] = o.reason;
    else
        putText(j, "skipped", o.reason);
    putIf(j, "movedFrom", o.movedFrom);
    putPlayed(j, o);
    if (o.tag) {
        j["tag"] = {{"outcome", o.tag->outcome}};
        putText(j["tag"], "reason", o.tag->reason);
    }
    putFlag(j, "tagsRead", o.tagsRead);
    putFlag(j, "knownBad", o.knownBad);
    putFlag(j, "interrupted", o.interrupted);
    putMeasured(j, o);
    putFailure(j, o);
    return j;
}

std::string outcomeLine(const TrackOutcome& outcome) { return jsonText(outcomeJson(outcome)); }

std::string packOutcome(const TrackOutcome& outcome) {
    json j = outcomeJson(outcome);
    // Added after outcomeJson has finished, so the kind reaches the parent while the printed line
    // stays without it.
    if (outcome.failure) j["failure"] = kindName(outcome.failure->kind);
    return packMessage(j);
}

TrackOutcome unpackOutcome(const std::string& message) { return outcomeOf(unpackMessage(message)); }

std::optional<TrackOutcome> outcomeFromLine(const std::string& line) {
    // With exceptions turned off, bad JSON parses to a discarded value, which is no object and so
    // fails the first test below. That test has to come first, as the later ones look up members.
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("status") || !j["status"].is_string() || !j.contains("path")) return std::nullopt;
    // Refused here because outcomeOf would otherwise turn an unknown status into a failed track.
    if (!statusNamed(j["status"].get<std::string>())) return std::nullopt;
    try {
        return outcomeOf(j);
    } catch (const std::exception&) {
        return std::nullopt;  // not a line acquire prints
    }
}

namespace {

// ---- measured lines, as import reads them: every member checked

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

// Callers rely on the result being finite. NaN makes every ordering comparison false, so it would
// slip through tests such as date < 1 or confidence < 0.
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
    // Both conditions must hold: StoredTempo has to leave the value unchanged, and it has to be -1
    // or within the scored range. So 0 and 146 are refused by the range alone, whatever the
    // rounding gives.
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
    // The plain string must be there even when the exact bytes are given; they replace its value,
    // not the member.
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
    // The member itself is required: null leaves the seconds unknown, while a line without
    // "duration" throws.
    if (!field(j, "duration").is_null()) t.seconds = number(j, "duration");
    r.bpmTag = tagText(j, "bpmTag");
    r.tags = std::move(t);
}

}  // namespace

// The status decides first: a line that is not "measured" ends early with an empty result, and the
// remaining checks apply to measured lines alone. They stop at the first fault by throwing, so a
// returned result has passed all of them.
std::optional<MeasuredResult> readResultLine(const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) throw std::invalid_argument("not JSON (a truncated or damaged line)");
    if (!j.is_object()) throw std::invalid_argument("not a JSON object");
    if (text(j, "status") != statusName(TrackStatus::Measured)) {
        // Called for its checks, not its result: an unmeasured line must still name a usable path,
        // or it throws like a damaged one.
        name(j, "path");
        return std::nullopt;
    }
    MeasuredResult r;
    r.key = name(j, "key");
    // A line with neither form of the path uses the key as its path.
    r.path = j.contains("path") || j.contains("pathBytes") ? name(j, "path") : r.key;
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    // U+FFFD in a plain text may stand for bytes that were not UTF-8 or may truly be in the name,
    // and the text cannot tell which. The exact form settles it, so a name that came with one is
    // not flagged for its own U+FFFD.
    r.nameMayBeLossy = (!j.contains("keyBytes") && r.key.find(kReplacement) != std::string::npos) ||
                       (!j.contains("pathBytes") && r.path.find(kReplacement) != std::string::npos);
    r.tempo = storedTempo(number(j, "tempo"));
    // The upper bound is exclusive: 2958465.99 still falls on 31 December 9999 and passes, while
    // 2958466 is the first day refused.
    r.date = number(j, "date");
    // Variant dates from 1900 to 9999.
    if (r.date < 1 || r.date >= 2958466) throw std::invalid_argument("\"date\" is not a date");
    if (j.contains("confidence")) {
        r.confidence = number(j, "confidence");
        if (*r.confidence < 0) throw std::invalid_argument("\"confidence\" is below 0");
    }
    // An alternative needs its ratio, so number throws when that is missing; a ratio on its own is
    // ignored. Unlike the tempo, the alternative may not be -1: it must be a whole tempo within
    // the scored range.
    if (j.contains("alternative")) {
        r.alternative = number(j, "alternative");
        r.alternativeRatio = number(j, "alternativeRatio");
        const double a = *r.alternative;
        if (std::floor(a) != a || a < KadrelLowestCandidateBpm || a > kHighestTempo)
            throw std::invalid_argument("\"alternative\" is no tempo the filter scores");
        if (!(*r.alternativeRatio > 0 && *r.alternativeRatio <= 1))
            throw std::invalid_argument("\"alternativeRatio\" is not above 0 and at most 1");
    }
    // field throws when the member is missing, which is what allows the plain [] on the next line.
    // The identity may still come back empty, but the portable part may not.
    r.fingerprint = portableFromJson(field(j, "fingerprint"));
    r.identity = identityFromJson(j["fingerprint"]);
    // Tags may be absent, but once present they must be complete, with each text and the duration
    // there.
    if (j.contains("tags")) readTags(j["tags"], r);
    return r;
}

}  // namespace kadrel
