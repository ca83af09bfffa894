// A track's request and outcome through the codec: to the worker pipe and back whole,
// and to the --json line exactly as people, watch and import read it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/batch/TrackCodec.h"

namespace kadrel {
namespace {

// The base for most builders below. The key equals the path, and 0.5 is exact in binary, so it
// prints as 0.5 without stray digits.
TrackOutcome outcome(const std::string& path, TrackStatus status) {
    TrackOutcome o;
    o.path = path;
    o.key = path;
    o.status = status;
    o.seconds = 0.5;
    return o;
}

// A run that went well, with a second tempo beside the first. The tag's empty reason must leave no
// "reason" in the printed line, where the tag holds just its outcome.
TrackOutcome stored() {
    TrackOutcome o = outcome("/m/a.flac", TrackStatus::Stored);
    o.setTempo(128);
    o.confidence = 0.75;
    o.alternative = AlternativeTempo{96, 0.5};
    o.audioSeconds = 12.5;
    o.trackSeconds = 200.25;
    o.sampleRate = 44100;
    o.channels = 2;
    o.tag = TagReport{"written", ""};
    return o;
}

// A tempo of -1 means the track did not settle: the line still carries "tempo":-1.0, with
// "settled":false beside it.
TrackOutcome skippedUnsettled() {
    TrackOutcome o = outcome("/m/b.flac", TrackStatus::Skipped);
    o.setTempo(-1);
    o.tagsRead = true;
    o.tag = TagReport{"kept", "it has a BPM tag of its own"};
    return o;
}

// The reason of a skipped track prints under "skipped", while movedFrom has a field of its own.
// Two warnings show how they are joined: "first; second" in one string.
TrackOutcome moved() {
    TrackOutcome o = outcome("/m/c.flac", TrackStatus::Skipped);
    o.setTempo(100);
    o.reason = "moved from /old/c.flac";
    o.movedFrom = "/old/c.flac";
    o.addWarning("first");
    o.addWarning("second");
    return o;
}

// The failure is assigned directly because fail() would turn the status into failed, and this
// track has to stay skipped. With seconds reset, the line has no "seconds" at all. The content
// failure prints its error here but no "fileFault".
TrackOutcome knownBad() {
    TrackOutcome o = outcome("/m/d.flac", TrackStatus::Skipped);
    o.seconds.reset();
    o.reason = "known bad";
    o.knownBad = true;
    o.failure = Failure{FailureKind::Content, "cannot decode"};
    return o;
}

// Starts as Stored on purpose: the expected lines say "failed", so they hold only if fail()
// replaces a status that was set before.
TrackOutcome failed(FailureKind kind, const std::string& why) {
    TrackOutcome o = outcome("/m/e.flac", TrackStatus::Stored);
    o.fail(kind, why);
    return o;
}

// Both variants print "fileFault":true, but "fileIdentity" appears only when failedFile is set.
// The identity's numbers all differ, so two swapped fields would show: 1 is the device, 2 the
// inode, 3 the size, 4 the modified and 5 the changed time.
TrackOutcome onContent(bool withIdentity) {
    TrackOutcome o = failed(FailureKind::Content, "damaged");
    o.sampleRate = 8000;
    o.channels = 1;
    o.audioSeconds = 3;
    o.trackSeconds = 3;
    if (withIdentity) o.failedFile = FileIdentity{1, 2, 3, 4, 5};
    return o;
}

// Built without outcome(), so neither key nor seconds is set. The line must then leave both out
// rather than print them empty or as zero.
TrackOutcome workerDied() {
    TrackOutcome o;
    o.path = "/m/x.flac";
    o.fail(FailureKind::WorkerDied, "killed by signal 11");
    return o;
}

// The flag is set beside the failure kind, and the pipe test checks the two separately.
TrackOutcome interrupted() {
    TrackOutcome o = failed(FailureKind::Interrupted, "interrupted");
    o.interrupted = true;
    o.audioSeconds = 1;
    return o;
}

// The portable fingerprint repeats size 3 and modified time 4 from the identity, since the line
// merges both into one "fingerprint" object that holds each value once. A missing duration prints
// as null, while an empty BPM tag prints as "". The tag is a field of the outcome itself, yet the
// line puts it inside "tags".
TrackOutcome measured(double tempo, std::optional<double> duration) {
    TrackOutcome o = outcome("/m/m.flac", TrackStatus::Measured);
    o.setTempo(tempo);
    o.confidence = 0.5;
    o.audioSeconds = 10;
    o.trackSeconds = 200.5;
    o.sampleRate = 44100;
    o.channels = 2;
    o.seconds = 2;
    o.date = 46380.5;
    o.dateText = "2026-12-24T12:00:00+00:00";
    o.fingerprint = FileFingerprint{FileIdentity{1, 2, 3, 4, 5}, PortableFingerprint{3, 4, "00112233445566ff"}};
    TrackInfo tags;
    tags.artist = "A";
    tags.title = "T";
    tags.track = "7";
    tags.seconds = duration;
    o.tags = tags;
    o.bpmTag = tempo > 0 ? "120" : "";
    return o;
}

// The same reason field that a skipped track prints as "skipped" prints as "reason" here.
TrackOutcome ignored() {
    TrackOutcome o;
    o.path = "/m/loop";
    o.status = TrackStatus::Ignored;
    o.reason = "a link loop";
    return o;
}

// One outcome with the exact line it must print, so that the tests below can go from either side
// to the other.
struct Case {
    const char* what;
    TrackOutcome outcome;
    const char* line;  // as acquire --json prints it
};

// Shared by the printing, pipe and read-back tests, so a new row is checked in all three. The
// expected text has its keys in alphabetical order and whole floating-point values with a decimal,
// such as 128.0, while integers like the sample rate have none.
std::vector<Case> cases() {
    return {
        {"stored", stored(),
         R"({"alternative":96.0,"alternativeRatio":0.5,"audioSeconds":12.5,"channels":2,"confidence":0.75,)"
         R"("key":"/m/a.flac","path":"/m/a.flac","sampleRate":44100,"seconds":0.5,"settled":true,"status":"stored",)"
         R"("tag":{"outcome":"written"},"tempo":128.0,"trackSeconds":200.25})"},
        {"skipped, not settled", skippedUnsettled(),
         R"({"key":"/m/b.flac","path":"/m/b.flac","seconds":0.5,"settled":false,"status":"skipped",)"
         R"("tag":{"outcome":"kept","reason":"it has a BPM tag of its own"},)"
         R"("tagsRead":true,"tempo":-1.0})"},
        {"skipped, moved", moved(),
         R"({"key":"/m/c.flac","movedFrom":"/old/c.flac","path":"/m/c.flac","seconds":0.5,"settled":true,)"
         R"("skipped":"moved from /old/c.flac","status":"skipped","tempo":100.0,"warning":"first; second"})"},
        {"skipped, known bad", knownBad(),
         R"({"error":"cannot decode","key":"/m/d.flac","knownBad":true,"path":"/m/d.flac","skipped":"known bad",)"
         R"("status":"skipped"})"},
        {"failed on the file", failed(FailureKind::File, "no such file"),
         R"({"error":"no such file","key":"/m/e.flac","path":"/m/e.flac","seconds":0.5,"status":"failed"})"},
        {"failed on the content", onContent(true),
         R"({"audioSeconds":3.0,"channels":1,"error":"damaged","fileFault":true,)"
         R"("fileIdentity":{"changedNs":5,"device":1,"inode":2,"modifiedNs":4,"size":3},"key":"/m/e.flac",)"
         R"("path":"/m/e.flac","sampleRate":8000,"seconds":0.5,"status":"failed","trackSeconds":3.0})"},
        {"failed on the content, measuring only", onContent(false),
         R"({"audioSeconds":3.0,"channels":1,"error":"damaged","fileFault":true,"key":"/m/e.flac",)"
         R"("path":"/m/e.flac","sampleRate":8000,"seconds":0.5,"status":"failed","trackSeconds":3.0})"},
        {"changed while played", failed(FailureKind::Changed, "the file changed"),
         R"({"error":"the file changed","key":"/m/e.flac","path":"/m/e.flac","seconds":0.5,"status":"failed"})"},
        {"module", failed(FailureKind::Module, "no acquirer"),
         R"({"error":"no acquirer","key":"/m/e.flac","path":"/m/e.flac","seconds":0.5,"status":"failed"})"},
        {"library", failed(FailureKind::Library, "cannot be read back"),
         R"({"error":"cannot be read back","key":"/m/e.flac","path":"/m/e.flac","seconds":0.5,"status":"failed"})"},
        {"locked", failed(FailureKind::Locked, "locked"),
         R"({"error":"locked","key":"/m/e.flac","libraryLocked":true,"path":"/m/e.flac","seconds":0.5,)"
         R"("status":"failed"})"},
        {"worker died", workerDied(), R"({"error":"killed by signal 11","path":"/m/x.flac","status":"failed"})"},
        {"interrupted", interrupted(),
         R"({"audioSeconds":1.0,"error":"interrupted","interrupted":true,"key":"/m/e.flac","path":"/m/e.flac",)"
         R"("seconds":0.5,"status":"failed"})"},
        {"measured", measured(120, 200.5),
         R"({"audioSeconds":10.0,"channels":2,"confidence":0.5,"date":46380.5,)"
         R"("dateText":"2026-12-24T12:00:00+00:00","fingerprint":{"changedNs":5,"contentHash":"00112233445566ff",)"
         R"("device":1,"inode":2,"modifiedNs":4,"size":3},"key":"/m/m.flac","path":"/m/m.flac","sampleRate":44100,)"
         R"("seconds":2.0,"settled":true,"status":"measured","tags":{"album":"","artist":"A","bpmTag":"120",)"
         R"("duration":200.5,"genre":"","title":"T","track":"7"},"tempo":120.0,"trackSeconds":200.5})"},
        {"measured, not settled, no length", measured(-1, std::nullopt),
         R"({"audioSeconds":10.0,"channels":2,"confidence":0.5,"date":46380.5,)"
         R"("dateText":"2026-12-24T12:00:00+00:00","fingerprint":{"changedNs":5,"contentHash":"00112233445566ff",)"
         R"("device":1,"inode":2,"modifiedNs":4,"size":3},"key":"/m/m.flac","path":"/m/m.flac","sampleRate":44100,)"
         R"("seconds":2.0,"settled":false,"status":"measured","tags":{"album":"","artist":"A","bpmTag":"",)"
         R"("duration":null,"genre":"","title":"T","track":"7"},"tempo":-1.0,"trackSeconds":200.5})"},
        {"ignored", ignored(), R"({"path":"/m/loop","reason":"a link loop","status":"ignored"})"},
    };
}

// Compares text, not parsed JSON, so a change in key order or number format fails as well as a
// changed value.
TEST(TrackCodec, OutcomesPrintAsAcquireJsonLines) {
    for (const Case& c : cases()) EXPECT_EQ(outcomeLine(c.outcome), c.line) << c.what;
}

TEST(TrackCodec, OutcomesComeBackWholeThroughTheWorkerPipe) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const TrackOutcome back = unpackOutcome(packOutcome(c.outcome));
        // Comparing the JSON covers the fields a line shows without listing them here. What it
        // cannot tell apart is compared one by one below.
        EXPECT_EQ(outcomeJson(back), outcomeJson(c.outcome));
        // What the parent decides by, and no line shows.
        EXPECT_EQ(back.status, c.outcome.status);
        EXPECT_EQ(back.interrupted, c.outcome.interrupted);
        // Has to stop the case here on a mismatch, because the kind is read through both optionals
        // next.
        ASSERT_EQ(back.failure.has_value(), c.outcome.failure.has_value());
        if (back.failure) {
            // File, Changed, Module and Library failures print lines of the same shape, differing
            // just in the error text. A kind lost in the pipe would therefore pass the JSON
            // comparison.
            EXPECT_EQ(back.failure->kind, c.outcome.failure->kind);
        }
        EXPECT_EQ(back.failedFile, c.outcome.failedFile);
    }
    // Names go byte for byte, whatever they hold.
    TrackOutcome latin1 = failed(FailureKind::File, "cannot read /m/Caf\xe9.wav");
    // The byte E9 alone is not valid UTF-8, which JSON text requires, so a name like this cannot
    // travel as a plain JSON string. It sits in the path, the key and the error message, and all
    // three must survive.
    latin1.path = latin1.key = "/m/Caf\xe9.wav";
    const TrackOutcome back = unpackOutcome(packOutcome(latin1));
    EXPECT_EQ(back.path, latin1.path);
    EXPECT_EQ(back.key, latin1.key);
    EXPECT_EQ(back.error(), latin1.error());
}

// The result is printed again and compared as text, not with the original outcome: a line does not
// hold everything, for example which of several failure kinds it came from.
TEST(TrackCodec, LinesReadBackAsTheyWerePrinted) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::optional<TrackOutcome> back = outcomeFromLine(c.line);
        ASSERT_TRUE(back);
        EXPECT_EQ(outcomeLine(*back), c.line);
    }
    // A line needs both a path and a known status. The last three each break one part of that: no
    // status, no path, and a status that does not exist.
    for (const char* notOne :
         {"", "not json", "[1]", R"({"path":"/m/a"})", R"({"status":"stored"})", R"({"path":"/m/a","status":"lost"})"})
        EXPECT_FALSE(outcomeFromLine(notOne)) << notOne;
}

// Follows a measured track from its printed line to the values import takes from it, with a name
// that is not UTF-8 and an alternative tempo that the shared cases lack.
TEST(TrackCodec, ImportStoresWhatAMeasuredLineSays) {
    TrackOutcome m = measured(120, 200.5);
    m.alternative = AlternativeTempo{90, 0.25};
    m.path = m.key = "/m/Caf\xe9.wav";
    const std::string line = outcomeLine(m);
    // The exact bytes go beside the shown name, percent-encoded: E9 becomes %E9. Reading them back
    // is what lets the path and key match byte for byte.
    EXPECT_NE(line.find(R"("pathBytes":"/m/Caf%E9.wav")"), std::string::npos) << line;
    const std::optional<MeasuredResult> r = readResultLine(line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, m.path);
    EXPECT_EQ(r->key, m.key);
    // The name came with its exact bytes, so it must not be marked as doubtful.
    EXPECT_FALSE(r->nameMayBeLossy);
    EXPECT_EQ(r->tempo, 120);
    EXPECT_EQ(r->date, 46380.5);
    EXPECT_EQ(r->confidence, 0.5);
    EXPECT_EQ(r->alternative, 90);
    EXPECT_EQ(r->alternativeRatio, 0.25);
    // The line's single "fingerprint" object has to come apart again: size, modified time and hash
    // into the portable part, the five file numbers into the identity.
    EXPECT_EQ(r->fingerprint, m.fingerprint->portable);
    EXPECT_EQ(r->identity, m.fingerprint->identity);
    ASSERT_TRUE(r->tags);
    EXPECT_EQ(r->tags->artist, "A");
    EXPECT_EQ(r->tags->track, "7");
    EXPECT_EQ(r->tags->seconds, 200.5);
    // Read from inside "tags" in the line, but kept apart from the other tags in the result, as in
    // the outcome.
    EXPECT_EQ(r->bpmTag, "120");
    // Lines of tracks that were not measured are well-formed and store nothing.
    for (const TrackOutcome& other : {stored(), onContent(true), ignored()})
        EXPECT_FALSE(readResultLine(outcomeLine(other))) << outcomeLine(other);
}

TEST(TrackCodec, RequestsComeBackWholeThroughTheWorkerPipe) {
    // Key and path differ, so mixing them up would show, and the path holds a byte that is not
    // UTF-8. The flags are a mix of true and false, so a reader that gave every flag the same
    // value would fail.
    const TrackRequest r{.path = "/m/Caf\xe9.wav",
                         .key = "/k/a",
                         .modulePath = "/lib/Kadrel.ax",
                         .force = true,
                         .sampleFrames = 4096,
                         .writeTags = true,
                         .forceTags = false,
                         .wholeTracks = true,
                         .retryUnsettled = false,
                         .range = "80-160",
                         .noStore = true,
                         .afterLock = true};
    // Fields are compared one at a time. A field added to the request needs its own value above
    // and its own check here, or its loss on the way to the worker goes unnoticed.
    const TrackRequest back = unpackRequest(packRequest(r));
    EXPECT_EQ(back.path, r.path);
    EXPECT_EQ(back.key, r.key);
    EXPECT_EQ(back.modulePath, r.modulePath);
    EXPECT_EQ(back.force, r.force);
    EXPECT_EQ(back.sampleFrames, r.sampleFrames);
    EXPECT_EQ(back.writeTags, r.writeTags);
    EXPECT_EQ(back.forceTags, r.forceTags);
    EXPECT_EQ(back.wholeTracks, r.wholeTracks);
    EXPECT_EQ(back.retryUnsettled, r.retryUnsettled);
    EXPECT_EQ(back.range, r.range);
    EXPECT_EQ(back.noStore, r.noStore);
    EXPECT_EQ(back.afterLock, r.afterLock);
}

}  // namespace
}  // namespace kadrel
