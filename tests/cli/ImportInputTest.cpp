// What import reads: result lines and path mappings.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/cli/files/Fingerprint.h"
#include "host/cli/library/PathMap.h"
#include "host/cli/batch/ResultLine.h"

namespace {

using namespace kadrel;

TEST(PathMap, RewritesWholeLeadingComponentsLongestFirst) {
    PathMap map;
    map.add("/mnt/a=/srv/music");
    map.add("/mnt/a/live/=/srv/live");
    map.add("/old=/");
    struct Case {
        const char* key;
        const char* mapped;
    } cases[] = {
        {"/mnt/a/x.flac", "/srv/music/x.flac"},
        {"/mnt/a", "/srv/music"},
        {"/mnt/ab/x.flac", "/mnt/ab/x.flac"},        // not under /mnt/a
        {"/mnt/a/live/1.flac", "/srv/live/1.flac"},  // the longer map wins
        {"/mnt/a/lively.flac", "/srv/music/lively.flac"},
        {"/old/y.mp3", "/y.mp3"},
        {"/elsewhere/z.mp3", "/elsewhere/z.mp3"},
        {"relative/mnt/a/q", "relative/mnt/a/q"},
    };
    for (const Case& c : cases) EXPECT_EQ(map.apply(c.key), c.mapped) << c.key;

    PathMap root;
    root.add("/=/cluster/");
    EXPECT_EQ(root.apply("/m/x.flac"), "/cluster/m/x.flac");

    // NEW is a folder of this machine, named as any path is: a relative one is taken
    // against the current folder.
    PathMap relative;
    relative.add("/mnt/a=srv/music");
    EXPECT_EQ(relative.apply("/mnt/a/x.flac"), (std::filesystem::current_path() / "srv/music/x.flac").string());

    PathMap refused;
    for (const char* bad : {"", "=", "/a", "/a=", "=/b"}) EXPECT_THROW(refused.add(bad), std::invalid_argument) << bad;
    // Split at the first "=": a new folder may hold one.
    refused.add("/a=/b=c");
    EXPECT_EQ(refused.apply("/a/x"), "/b=c/x");
}

// The tempo is pasted in as raw JSON, so a caller can pass a number or a quoted string. The extra
// text lands inside the outer object and must bring its own leading comma.
std::string line(const std::string& tempo, const std::string& extra = "") {
    return R"({"path":"/m/a.flac","key":"/m/a.flac","status":"measured","tempo":)" + tempo +
           R"(,"settled":true,"confidence":0.5,"date":46380.5,"fingerprint":{"device":1,"inode":2,"size":3,)"
           R"("modifiedNs":4,"changedNs":5,"contentHash":"00112233445566ff"})" +
           extra + "}";
}

TEST(ResultLine, ReadsWhatACommitWouldStore) {
    const std::optional<MeasuredResult> r = readResultLine(line("128.0"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "/m/a.flac");
    EXPECT_EQ(r->tempo, 128.0);
    EXPECT_EQ(r->date, 46380.5);
    EXPECT_EQ(r->confidence, 0.5);
    EXPECT_EQ(r->fingerprint, (PortableFingerprint{3, 4, "00112233445566ff"}));
    EXPECT_EQ(readResultLine(line("-1"))->tempo, -1.0);
    // The ends of the range the filter scores.
    EXPECT_EQ(readResultLine(line("73"))->tempo, 73.0);
    EXPECT_EQ(readResultLine(line("145.0"))->tempo, 145.0);
    EXPECT_EQ(r->identity, (FileIdentity{1, 2, 3, 4, 5}));
    // Lines of tracks that were not measured are well formed, and carry no result.
    EXPECT_FALSE(readResultLine(R"({"path":"/m/b.flac","status":"failed","error":"damaged"})"));
    EXPECT_FALSE(readResultLine(R"({"path":"/m/l","status":"ignored","reason":"loop"})"));
}

TEST(ResultLine, RefusesLinesNoCommitWouldHaveWritten) {
    const std::string good = line("128.0");
    const std::string refused[] = {
        good.substr(0, good.size() / 2),  // cut off
        "",
        "[1,2]",
        R"({"status":"measured"})",
        line("128.5"),  // not cut toward zero
        line("0"),      // a commit stores -1 for no tempo
        line("\"128\""),
        line("1e300"),
        // Tempos no commit of the module stores, and values no JSON writer makes.
        line("72"),
        line("146"),
        line("1000"),
        line("-5"),
        line("-1.5"),
        line("NaN"),
        line("-Infinity"),
        line("120", R"(,"confidence":-0.5)"),
        line("120", R"(,"keyBytes":"/m/a%zz")"),
        line("120", R"(,"pathBytes":"")"),
        line("120", R"(,"keyBytes":"/m/a.flac%00/m/b.flac")"),  // a NUL would cut the name short
        R"({"path":"/m/a.flac\u0000x","key":"/m/a.flac","status":"measured","tempo":120,"date":46380.5,"fingerprint":{"size":3,"modifiedNs":4,"contentHash":"00112233445566ff"}})",
        line("120", R"(,"confidence":"high")"),
        R"({"path":"/m/a.flac","key":"","status":"measured","tempo":120,"date":46380.5,"fingerprint":{}})",
        R"({"path":"/m/a.flac","key":"/m/a.flac","status":"measured","tempo":120,"date":-3,"fingerprint":{"size":3,"modifiedNs":4,"contentHash":"00112233445566ff"}})",
        R"({"path":"/m/a.flac","key":"/m/a.flac","status":"measured","tempo":120,"date":46380.5,"fingerprint":{"size":3,"modifiedNs":4}})",
        R"({"path":"/m/a.flac","key":"/m/a.flac","status":"measured","tempo":120,"date":46380.5,"fingerprint":{"size":-3,"modifiedNs":4,"contentHash":"00112233445566ff"}})",
        R"({"status":"failed"})",
    };
    for (const std::string& l : refused) EXPECT_THROW(readResultLine(l), std::invalid_argument) << l;
}

TEST(ResultLine, TakesNamesByteForByteFromTheirExactForms) {
    nlohmann::json j = nlohmann::json::parse(line("120"));
    j["key"] = j["path"] = "/m/Caf\xEF\xBF\xBD.wav";  // as people see both names
    j["keyBytes"] = "/m/Caf%E9.wav";
    j["pathBytes"] = "/m/Caf%E8.wav";
    const std::optional<MeasuredResult> r = readResultLine(j.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key, "/m/Caf\xe9.wav");
    EXPECT_EQ(r->path, "/m/Caf\xe8.wav");
    // A line of another kind names its file the same way.
    EXPECT_FALSE(readResultLine(R"({"path":"/m/?","pathBytes":"/m/%FF","status":"failed","error":"damaged"})"));
    EXPECT_THROW(readResultLine(R"({"path":"/m/?","pathBytes":"%F","status":"failed","error":"damaged"})"),
                 std::invalid_argument);
}

TEST(ResultLine, LongLinesAreReadToTheirEndWithoutBeingKept) {
    // Lines around the limit and around the reading chunk, and a last one without a
    // newline.
    constexpr std::size_t kLimit = 10000;
    const std::size_t lengths[] = {0, 3, 4095, 4096, kLimit, kLimit + 1, 3 * kLimit + 7, 5};
    std::string input;
    for (std::size_t i = 0; i < std::size(lengths); ++i)
        input += std::string(lengths[i], static_cast<char>('a' + i)) + (i + 1 < std::size(lengths) ? "\n" : "");
    std::istringstream in(input);
    std::string got;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        SCOPED_TRACE(lengths[i]);
        const bool fits = lengths[i] <= kLimit;
        ASSERT_EQ(readBoundedLine(in, got, kLimit), fits ? LineRead::Line : LineRead::TooLong);
        EXPECT_EQ(got, fits ? std::string(lengths[i], static_cast<char>('a' + i)) : "");
        EXPECT_LT(got.capacity(), 2 * kLimit + 4096);  // never the whole long line
    }
    EXPECT_EQ(readBoundedLine(in, got, kLimit), LineRead::End);
    EXPECT_FALSE(in.bad());
}

TEST(Fingerprint, AFileIsStillTheOneMeasuredOnlyWhenNothingShowsAChange) {
    const FileIdentity measured{10, 20, 3, 4, 5};
    const PortableFingerprint portable{3, 4, "00112233445566ff"};
    struct Case {
        const char* what;
        FileIdentity hereIdentity;
        PortableFingerprint herePortable;
        std::optional<FileIdentity> lineIdentity;
        bool same;
    } cases[] = {
        {"the same file", measured, portable, measured, true},
        {"another machine or a copy", {11, 99, 3, 4, 77}, portable, measured, true},
        {"a line without an identity", {10, 20, 3, 4, 77}, portable, std::nullopt, true},
        // Edited where the hash does not read, its times kept: only the change time shows it.
        {"the same file, changed since", {10, 20, 3, 4, 6}, portable, measured, false},
        {"other content", measured, {3, 4, "ffffffffffffffff"}, measured, false},
        {"another size", {10, 20, 8, 4, 5}, {8, 4, "00112233445566ff"}, measured, false},
        {"another modification time", {11, 99, 3, 9, 5}, {3, 9, "00112233445566ff"}, measured, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stillTheFileMeasured({c.hereIdentity, c.herePortable}, portable, c.lineIdentity), c.same) << c.what;
}

}  // namespace
