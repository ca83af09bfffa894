// kadrel acquire --write-tags on the usual containers: the tag reads back as the
// stored tempo, hand-set tags are kept unless forced, files that cannot be tagged are
// reported and skipped, and tagged tracks are not acquired again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

extern char** environ;

namespace e2e {
namespace {

using nlohmann::json;

class TagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeDrumLoop(source(), {120, 10, 44100, 2, 16});
        ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);  // so that stderr holds track lines only
    }
    fs::path source() const { return ws.root() / "source.wav"; }
    std::string make(const std::string& name, const std::vector<std::string>& options = {}) {
        const fs::path p = ws.music() / name;
        convert(source(), p, options);
        return p.string();
    }

    Workspace ws;
};

// The BPM tag as ffprobe reads it (ID3v2 TBPM, Vorbis comment BPM), or empty.
std::string probedBpm(const std::string& path) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const RunResult r =
        runProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json", path}, env);
    if (r.exitCode != 0) return "ffprobe failed: " + r.err;
    const json j = json::parse(r.out);
    std::vector<json> tagSets;
    if (j.contains("format") && j["format"].contains("tags")) tagSets.push_back(j["format"]["tags"]);
    for (const json& s : j.value("streams", json::array()))
        if (s.contains("tags")) tagSets.push_back(s["tags"]);
    for (const json& tags : tagSets)
        for (const auto& [key, value] : tags.items())
            if (key == "TBPM" || key == "BPM" || key == "bpm") return value.get<std::string>();
    return {};
}

TEST_F(TagsTest, WrittenTagsReadBackAsTheStoredTempoAndTheNextRunSkipsThem) {
    std::vector<std::string> files;
    for (const char* ext : {"mp3", "flac", "ogg", "opus", "m4a"}) files.push_back(make(std::string("track.") + ext));

    RunResult r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(linesWith(r.outLines(), "tags: 5 written, 0 kept, 0 failed").empty()) << r.out;
    EXPECT_EQ(linesWith(r.outLines(), "tag written").size(), files.size()) << r.out;
    const std::map<std::string, StoredItem> stored = ws.stored();
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_EQ(linesWith(r.outLines(), f + "  120 BPM  (").size(), 1u);
        ASSERT_TRUE(stored.count(f));
        EXPECT_EQ(stored.at(f).tempo, 120.0);
        EXPECT_EQ(stored.at(f).tag, 120);
        if (f.substr(f.size() - 3) != "m4a") {  // ffprobe does not show the tmpo atom
            EXPECT_EQ(probedBpm(f), "120");
        }
    }

    RunResult again = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(linesWith(again.outLines(), "(already acquired)").size(), files.size()) << again.out;
    EXPECT_FALSE(linesWith(again.outLines(), "5 tracks: 0 settled, 0 not settled, 5 skipped, 0 failed").empty())
        << again.out;
    EXPECT_FALSE(linesWith(again.outLines(), "tags: 0 written, 0 kept, 0 failed").empty()) << again.out;
}

TEST_F(TagsTest, HandSetTagIsKeptUnlessForced) {
    const std::vector<std::string> files = {make("hand.mp3", {"-metadata", "TBPM=99"}),
                                            make("hand.flac", {"-metadata", "BPM=99"})};
    RunResult kept = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(kept.exitCode, 0) << kept.describe();
    EXPECT_EQ(linesWith(kept.outLines(), "120 BPM  (").size(), 2u) << kept.out;
    EXPECT_EQ(linesWith(kept.outLines(), "tag kept").size(), 2u) << kept.out;
    EXPECT_FALSE(linesWith(kept.outLines(), "tags: 0 written, 2 kept, 0 failed").empty()) << kept.out;
    for (const std::string& f : files) {
        EXPECT_EQ(ws.stored().at(f).tag, 99) << f;
        EXPECT_EQ(probedBpm(f), "99") << f;
    }

    // The tracks are current, yet --force-tags still puts the measured tempo in.
    RunResult forced = ws.kadrel({"acquire", "--write-tags", "--force-tags", ws.music().string()});
    ASSERT_EQ(forced.exitCode, 0) << forced.describe();
    EXPECT_EQ(linesWith(forced.outLines(), "(already acquired)  tag written").size(), 2u) << forced.out;
    EXPECT_FALSE(linesWith(forced.outLines(), "tags: 2 written, 0 kept, 0 failed").empty()) << forced.out;
    for (const std::string& f : files) {
        EXPECT_EQ(ws.stored().at(f).tag, 120) << f;
        EXPECT_EQ(probedBpm(f), "120") << f;
    }
    RunResult after = ws.kadrel({"acquire", "--write-tags", "--force-tags", ws.music().string()});
    EXPECT_FALSE(linesWith(after.outLines(), "2 skipped").empty()) << after.out;
    EXPECT_FALSE(linesWith(after.outLines(), "tags: 0 written, 0 kept, 0 failed").empty()) << after.out;
}

TEST_F(TagsTest, ReadOnlyAndUnsupportedFilesAreReportedAndTheBatchGoesOn) {
    const std::string first = make("a.flac");
    const std::string readOnly = make("b-read-only.flac");
    ::chmod(readOnly.c_str(), 0444);
    const std::string aiff = make("c.aiff");
    const std::string matroska = make("d.mka", {"-c:a", "pcm_s16le"});
    const std::string last = make("e.mp3");
    const std::string readOnlyBytes = readBytes(readOnly);

    RunResult r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    EXPECT_EQ(r.exitCode, 0) << r.describe();  // every tempo was stored
    for (const std::string& f : {readOnly, aiff, matroska}) {
        SCOPED_TRACE(f);
        const std::vector<std::string> lines = linesWith(r.errLines(), f);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind(f + ": tag not written: ", 0), 0u) << lines[0];
        EXPECT_EQ(linesWith(r.outLines(), f + "  120 BPM  (").size(), 1u) << r.out;
    }
    EXPECT_EQ(r.errLines().size(), 3u) << r.err;
    EXPECT_FALSE(linesWith(r.outLines(), "tags: 2 written, 0 kept, 3 failed").empty()) << r.out;
    const std::map<std::string, StoredItem> stored = ws.stored();
    for (const std::string& f : {first, readOnly, aiff, matroska, last}) EXPECT_EQ(stored.at(f).tempo, 120.0) << f;
    EXPECT_EQ(stored.at(first).tag, 120);
    EXPECT_EQ(stored.at(last).tag, 120);
    EXPECT_EQ(readBytes(readOnly), readOnlyBytes);
}

TEST_F(TagsTest, TracksAcquiredWithoutTagsGetThemOnALaterRun) {
    const std::vector<std::string> files = {make("a.mp3"), make("b.ogg")};
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    for (const std::string& f : files) EXPECT_EQ(ws.stored().at(f).tag, std::nullopt) << f;

    RunResult r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), "120 BPM  (already acquired)  tag written").size(), 2u) << r.out;
    for (const std::string& f : files) EXPECT_EQ(ws.stored().at(f).tag, 120) << f;

    RunResult again = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    EXPECT_FALSE(linesWith(again.outLines(), "2 skipped").empty()) << again.out;
    EXPECT_FALSE(linesWith(again.outLines(), "tags: 0 written, 0 kept, 0 failed").empty()) << again.out;
}

}  // namespace
}  // namespace e2e
