// kadrel acquire --write-tags on the usual containers: the tag reads back as the
// stored tempo, hand-set tags are kept unless forced, files that cannot be tagged are
// reported and skipped, and tagged tracks are not acquired again.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/TrackGate.h"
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
    EXPECT_FALSE(linesWith(r.outLines(), "tags: 5 written, 0 kept, 0 unsupported, 0 failed").empty()) << r.out;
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
    // Each tag is looked at again and found current: kept, without a word.
    EXPECT_FALSE(linesWith(again.outLines(), "tags: 0 written, 5 kept, 0 unsupported, 0 failed").empty()) << again.out;
    EXPECT_TRUE(again.err.empty()) << again.err;
}

TEST_F(TagsTest, HandSetTagIsKeptUnlessForced) {
    const std::vector<std::string> files = {make("hand.mp3", {"-metadata", "TBPM=99"}),
                                            make("hand.flac", {"-metadata", "BPM=99"})};
    RunResult kept = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(kept.exitCode, 0) << kept.describe();
    EXPECT_EQ(linesWith(kept.outLines(), "120 BPM  (").size(), 2u) << kept.out;
    EXPECT_EQ(linesWith(kept.outLines(), "tag kept").size(), 2u) << kept.out;
    EXPECT_FALSE(linesWith(kept.outLines(), "tags: 0 written, 2 kept, 0 unsupported, 0 failed").empty()) << kept.out;
    for (const std::string& f : files) {
        EXPECT_EQ(ws.stored().at(f).tag, 99) << f;
        EXPECT_EQ(probedBpm(f), "99") << f;
    }

    // The tracks are current, yet --force-tags still puts the measured tempo in.
    RunResult forced = ws.kadrel({"acquire", "--write-tags", "--force-tags", ws.music().string()});
    ASSERT_EQ(forced.exitCode, 0) << forced.describe();
    EXPECT_EQ(linesWith(forced.outLines(), "(already acquired)  tag written").size(), 2u) << forced.out;
    EXPECT_FALSE(linesWith(forced.outLines(), "tags: 2 written, 0 kept, 0 unsupported, 0 failed").empty())
        << forced.out;
    for (const std::string& f : files) {
        EXPECT_EQ(ws.stored().at(f).tag, 120) << f;
        EXPECT_EQ(probedBpm(f), "120") << f;
    }
    RunResult after = ws.kadrel({"acquire", "--write-tags", "--force-tags", ws.music().string()});
    EXPECT_FALSE(linesWith(after.outLines(), "2 skipped").empty()) << after.out;
    EXPECT_FALSE(linesWith(after.outLines(), "tags: 0 written, 2 kept, 0 unsupported, 0 failed").empty()) << after.out;
    EXPECT_TRUE(after.err.empty()) << after.err;  // tags that hold the tempo already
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
    EXPECT_FALSE(linesWith(r.outLines(), "tags: 2 written, 0 kept, 2 unsupported, 1 failed").empty()) << r.out;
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
    EXPECT_FALSE(linesWith(again.outLines(), "tags: 0 written, 2 kept, 0 unsupported, 0 failed").empty()) << again.out;
}

// Tracks acquired earlier, then --write-tags: every tag is reported and counted as
// on a first run; a WAV without ID3 is unsupported, apart from the failures; a tag
// that already holds the tempo is kept without a word.
TEST_F(TagsTest, LaterTagRunReportsAndCountsAsAFirstRunDoes) {
    make("a.flac");
    make("current.mp3", {"-metadata", "TBPM=120"});
    const std::string hand = make("hand.mp3", {"-metadata", "TBPM=99"});
    const std::string wav = make("plain.wav");
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);

    for (const std::vector<std::string>& args : {std::vector<std::string>{"acquire", "--write-tags"},
                                                 std::vector<std::string>{"acquire", "--write-tags", "--force"}}) {
        std::vector<std::string> command = args;
        command.push_back(ws.music().string());
        RunResult r = ws.kadrel(command);
        SCOPED_TRACE(command[command.size() - 2]);
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const bool first = args.size() == 2;
        EXPECT_FALSE(linesWith(r.outLines(), first ? "tags: 1 written, 2 kept, 1 unsupported, 0 failed"
                                                   : "tags: 0 written, 3 kept, 1 unsupported, 0 failed")
                         .empty())
            << r.out;
        EXPECT_EQ(linesWith(r.outLines(), "tag kept").size(), first ? 2u : 3u) << r.out;
        // Only what a person may want to act on: the hand-set tag and the WAV.
        ASSERT_EQ(r.errLines().size(), 2u) << r.err;
        EXPECT_EQ(r.errLines()[0], hand + ": tag not written: the file already has a BPM tag (99)");
        EXPECT_EQ(r.errLines()[1].rfind(wav + ": tag not written: WAV file without an ID3v2 tag", 0), 0u) << r.err;
    }
}

// A tag that kadrel wrote follows the library's tempo, set by hand or measured; one
// that another program wrote is replaced only with --force-tags, as ever.
TEST_F(TagsTest, TagsKadrelWroteFollowTheLibrarysTempo) {
    const std::string ours = make("ours.mp3");
    const std::string theirs = make("theirs.flac", {"-metadata", "BPM=99"});
    const std::string music = ws.music().string();
    struct Step {
        std::vector<std::string> args;
        int oursTag;
        const char* oursLine;  // a line printed for `ours`
    };
    const std::vector<Step> steps = {
        {{"acquire", "--write-tags", music}, 120, "120 BPM  ("},
        {{"set", "121", ours, theirs}, 120, "121 BPM (set by hand"},
        {{"acquire", "--write-tags", music}, 121, "121 BPM  (set by hand)  tag written"},
        {{"set", "--write-tags", "125", ours}, 125, ": tag written (125)"},
        {{"acquire", "--write-tags", music}, 125, "125 BPM  (set by hand)  tag kept"},
        {{"set", "--clear", ours}, 125, "cleared"},
        {{"acquire", "--write-tags", music}, 120, "120 BPM  ("},  // measured again
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        const RunResult r = ws.kadrel(step.args);
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(linesWith(linesWith(r.outLines(), ours), step.oursLine).size(), 1u) << r.out;
        EXPECT_EQ(probedBpm(ours), std::to_string(step.oursTag));
        EXPECT_EQ(probedBpm(theirs), "99");
    }

    // Another program rewrites the tag kadrel wrote: from then on it is theirs.
    const fs::path edited = ws.root() / "edited.mp3";
    ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-i", ours, "-c", "copy", "-metadata", "TBPM=77", edited.string()},
                         ws.environment())
                  .exitCode,
              0);
    fs::rename(edited, ours);
    ASSERT_EQ(ws.kadrel({"set", "130", ours}).exitCode, 0);
    const RunResult r = ws.kadrel({"acquire", "--write-tags", music});
    EXPECT_EQ(linesWith(r.outLines(), ours + "  130 BPM  (set by hand)  tag kept").size(), 1u) << r.out;
    EXPECT_EQ(probedBpm(ours), "77");
}

// A tag of another program's that already holds the tempo, under --force-tags, is
// taken for kadrel's from then on (how tags written before kadrel recorded them
// become its own).
TEST_F(TagsTest, ForcedTagThatHoldsTheTempoBecomesKadrels) {
    const std::string track = make("current.mp3", {"-metadata", "TBPM=120"});
    RunResult r = ws.kadrel({"acquire", "--write-tags", "--force-tags", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), "tag kept").size(), 1u) << r.out;
    ASSERT_EQ(ws.kadrel({"set", "121", track}).exitCode, 0);
    r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    EXPECT_EQ(linesWith(r.outLines(), track + "  121 BPM  (set by hand)  tag written").size(), 1u) << r.out;
    EXPECT_EQ(probedBpm(track), "121");
}

// Run as root, tags are not written in a folder that another user may write: each
// track says so, naming the folder, and its tempo is stored all the same; `set`
// refuses likewise. The folder's own user, unprivileged, writes them.
TEST_F(TagsTest, RootRefusesToTagInAFolderOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    const std::string track = make("a.flac");
    ASSERT_EQ(::chmod(ws.music().c_str(), 0777), 0);
    const std::string refusal = track + ": tag not written: refusing to write tags as root in " + ws.music().string() +
                                ": it is world-writable";

    RunResult r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_EQ(r.errLines()[0].rfind(refusal, 0), 0u) << r.err;
    EXPECT_FALSE(linesWith(r.outLines(), "tags: 0 written, 0 kept, 0 unsupported, 1 failed").empty()) << r.out;
    r = ws.kadrel({"set", "--write-tags", "121", track});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
    EXPECT_EQ(probedBpm(track), "");

    if (!ws.runUnprivileged()) GTEST_SKIP() << "cannot run as nobody here";
    r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), track + "  121 BPM  (set by hand)  tag written").size(), 1u) << r.out;
    EXPECT_EQ(probedBpm(track), "121");
}

// Ctrl-C or a termination request mid-batch: the tracks under way are cut short, no
// temporary copy is left, the run says how far it got and exits 128 + the signal;
// the next run picks up where it stopped.
TEST_F(TagsTest, InterruptedTagRunLeavesNoTemporariesAndResumes) {
    const fs::path first = make("track-00.flac");
    constexpr int kTracks = 30;
    for (int i = 1; i < kTracks; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track-%02d.flac", i);
        fs::copy_file(first, ws.music() / name);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        // The gate lets a third of the tracks start: the batch is under way when the
        // signal comes, and the tracks it holds back start only after it.
        TrackGate gate(ws.root());
        auto run = ws.startKadrel(
            {"acquire", "--jobs", "3", "--sample-frames", "1", "--write-tags", ws.music().string()}, {gate.variable()});
        gate.let(kTracks / 3);
        ASSERT_TRUE(run->readLine()) << "the batch ended before it could be interrupted";
        run->signalGroup(signal);
        gate.open();
        const RunResult r = run->wait();
        EXPECT_EQ(r.exitCode, 128 + signal) << r.describe();
        const std::vector<std::string> said = linesWith(r.errLines(), "interrupted: ");
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_NE(said[0].find(" of 30 tracks done, "), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("Run the same command again to resume"), std::string::npos) << said[0];
        EXPECT_TRUE(linesWith(r.outLines(), "30 tracks:").empty()) << "not interrupted: " << r.out;
        for (const auto& entry : fs::directory_iterator(ws.music()))
            EXPECT_EQ(entry.path().filename().string().rfind(".kadrel-tag-", 0), std::string::npos) << entry.path();
    }
    RunResult rest = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ASSERT_EQ(rest.exitCode, 0) << rest.describe();
    EXPECT_FALSE(linesWith(rest.outLines(), "30 tracks:").empty()) << rest.out;
    const std::map<std::string, StoredItem> stored = ws.stored();
    ASSERT_EQ(stored.size(), 30u);
    for (const auto& [key, item] : stored) EXPECT_EQ(item.tag, 120) << key;
}

// A temporary copy that a killed run left behind is cleared away by the next run
// that tags a file in its folder; one that a live process holds is not.
TEST_F(TagsTest, StaleTemporaryOfAKilledRunIsRemoved) {
    make("a.flac");
    const fs::path stale = ws.music() / ".kadrel-tag-Qx7Lm2";
    const fs::path held = ws.music() / ".kadrel-tag-Hd4Wk8";
    for (const fs::path& p : {stale, held}) {
        writeBytes(p, std::string(4096, 'x'));
        setModifiedFromNow(p, -3600);
    }
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    RunResult r = ws.kadrel({"acquire", "--write-tags", ws.music().string()});
    ::close(fd);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held));
}

}  // namespace
}  // namespace e2e
