// kadrel acquire, show and analyze on real files, as a user runs them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Registry.h"
#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;

class AcquireTest : public ::testing::Test {
protected:
    std::string track(const std::string& name) const { return (ws.music() / name).string(); }

    Workspace ws;
};

// The four kinds of file of a small library folder, and two that are not audio.
struct Library {
    std::vector<std::string> good, bad;
};

Library makeMixedFolder(const Workspace& ws) {
    const fs::path m = ws.music();
    writeDrumLoop(m / "loop.wav", {120, 10, 44100, 2, 16});
    convert(m / "loop.wav", m / "loop.flac");
    writeDrumLoop(m / "lofi.wav", {120, 10, 8000, 1, 8});
    writeBytes(m / "corrupt.wav", std::string(4000, '\x5A'));
    writeBytes(m / "empty.wav", "");
    return {{(m / "lofi.wav").string(), (m / "loop.flac").string(), (m / "loop.wav").string()},
            {(m / "corrupt.wav").string(), (m / "empty.wav").string()}};
}

TEST_F(AcquireTest, FolderStoresEveryGoodTrackNamesEveryBadOneAndResumes) {
    const Library lib = makeMixedFolder(ws);

    RunResult first = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_EQ(first.exitCode, 1) << first.describe();
    const std::map<std::string, double> tempos = ws.storedTempos();
    for (const std::string& good : lib.good) EXPECT_EQ(tempos.count(good) ? tempos.at(good) : 0.0, 120.0) << good;
    EXPECT_EQ(tempos.size(), lib.good.size());
    // One line per bad file, on stderr, with the reason.
    const std::vector<std::string> errors = first.errLines();
    EXPECT_EQ(linesWith(errors, lib.bad[0] + ": not an audio file").size(), 1u) << first.err;
    EXPECT_EQ(linesWith(errors, lib.bad[1] + ": the file is empty").size(), 1u) << first.err;
    for (const std::string& good : lib.good) EXPECT_TRUE(linesWith(errors, good).empty()) << first.err;
    EXPECT_EQ(linesWith(first.outLines(), "120 BPM").size(), 3u) << first.out;
    EXPECT_FALSE(linesWith(first.outLines(), "5 tracks: 3 settled, 0 not settled, 0 skipped, 2 failed").empty())
        << first.out;

    // A second run skips what is stored and says so; the bad files, unchanged, are
    // known bad: passed over, and no failure of this run.
    RunResult second = ws.kadrel({"acquire", ws.music().string()});
    EXPECT_EQ(second.exitCode, 0) << second.describe();
    for (const std::string& good : lib.good)
        EXPECT_EQ(linesWith(second.outLines(), good + "  120 BPM  (already acquired)").size(), 1u) << second.out;
    for (const std::string& bad : lib.bad)
        EXPECT_EQ(linesWith(second.outLines(), bad + ": known bad, unchanged since it failed").size(), 1u)
            << second.out;
    EXPECT_FALSE(
        linesWith(second.outLines(), "5 tracks: 0 settled, 0 not settled, 3 skipped, 0 failed, 2 known bad").empty())
        << second.out;

    // A file changed since it was acquired is acquired again, the rest skipped.
    setModifiedFromNow(lib.good[1], 5);
    RunResult third = ws.kadrel({"acquire", lib.good[0], lib.good[1], lib.good[2]});
    EXPECT_EQ(third.exitCode, 0) << third.describe();
    EXPECT_TRUE(linesWith(third.outLines(), lib.good[1] + "  120 BPM  (already acquired)").empty()) << third.out;
    EXPECT_FALSE(linesWith(third.outLines(), "3 tracks: 1 settled, 0 not settled, 2 skipped, 0 failed").empty())
        << third.out;
}

// Tracks of several tempos and one without any, the same for every worker count.
TEST_F(AcquireTest, FourWorkersStoreWhatOneWorkerStores) {
    for (double bpm : {90.0, 100.0, 110.0, 128.0, 135.0, 140.0})
        writeDrumLoop(ws.music() / ("loop-" + std::to_string(static_cast<int>(bpm)) + ".wav"), {bpm, 10, 22050, 1, 16});
    writeNoise(ws.music() / "noise.wav", 8);

    RunResult one = ws.kadrel({"acquire", "--jobs", "1", ws.music().string()});
    ASSERT_EQ(one.exitCode, 0) << one.describe();
    const std::map<std::string, double> byOne = ws.storedTempos();
    ASSERT_EQ(byOne.size(), 7u);
    EXPECT_EQ(byOne.at(track("noise.wav")), -1.0);

    Workspace fresh;  // its own registry and database, the same music
    RunResult four = fresh.kadrel({"acquire", "--jobs", "4", ws.music().string()});
    ASSERT_EQ(four.exitCode, 0) << four.describe();
    EXPECT_EQ(fresh.storedTempos(), byOne);
    // Lines come in the same order, whatever finished first.
    ASSERT_EQ(four.outLines().size(), one.outLines().size());
    for (std::size_t i = 0; i + 1 < one.outLines().size(); ++i)
        EXPECT_EQ(four.outLines()[i].substr(0, four.outLines()[i].find("  (")),
                  one.outLines()[i].substr(0, one.outLines()[i].find("  (")));
}

// Playback stops once the tempo has settled, and what is stored is exactly what
// playing every track to its end stores; a track that never settles is heard out.
TEST_F(AcquireTest, StoppingOnceSettledStoresWhatTheWholeTrackStores) {
    struct Track {
        std::string name;
        double seconds;
        bool settles;
    };
    const std::vector<Track> tracks = {
        {"loop-120.wav", 30, true}, {"lofi-100.wav", 30, true}, {"loop-135.flac", 30, true}, {"noise.wav", 20, false}};
    writeDrumLoop(ws.music() / "loop-120.wav", {120, 30, 44100, 2, 16});
    writeDrumLoop(ws.music() / "lofi-100.wav", {100, 30, 8000, 1, 8});
    writeDrumLoop(ws.root() / "loop-135.wav", {135, 30, 22050, 1, 16});
    convert(ws.root() / "loop-135.wav", ws.music() / "loop-135.flac");
    writeNoise(ws.music() / "noise.wav", 20);

    auto played = [&](const RunResult& r) {
        std::map<std::string, double> seconds;
        for (const std::string& line : r.outLines()) {
            const json j = json::parse(line);
            seconds[j.at("path").get<std::string>()] = j.at("audioSeconds").get<double>();
        }
        return seconds;
    };
    RunResult early = ws.kadrel({"acquire", "--json", ws.music().string()});
    ASSERT_EQ(early.exitCode, 0) << early.describe();
    Workspace whole;  // its own registry and database, the same music
    RunResult all = whole.kadrel({"acquire", "--json", "--whole-tracks", ws.music().string()});
    ASSERT_EQ(all.exitCode, 0) << all.describe();

    const std::map<std::string, double> tempos = ws.storedTempos();
    EXPECT_EQ(tempos, whole.storedTempos());
    const std::map<std::string, double> earlySeconds = played(early), allSeconds = played(all);
    for (const Track& t : tracks) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(tempos.at(track(t.name)) >= 0, t.settles);
        EXPECT_NEAR(allSeconds.at(track(t.name)), t.seconds, 0.05);
        if (t.settles)
            EXPECT_LT(earlySeconds.at(track(t.name)), t.seconds / 2);
        else
            EXPECT_NEAR(earlySeconds.at(track(t.name)), t.seconds, 0.05);
    }
}

// Damage after the point where the tempo settled is not heard by a run that stops
// there; --whole-tracks plays it and reports it, and both store the same tempo.
TEST_F(AcquireTest, WholeTracksReportsDamagePastTheSettlePoint) {
    writeDrumLoop(ws.root() / "loop.wav", {120, 30, 22050, 1, 16});
    const fs::path damaged = ws.music() / "damaged-near-the-end.flac";
    convert(ws.root() / "loop.wav", damaged);
    std::string bytes = readBytes(damaged);
    const std::size_t at = bytes.size() * 9 / 10;
    for (std::size_t i = at; i < at + 4000 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 % 251);
    writeBytes(damaged, bytes);

    const RunResult early = ws.kadrel({"acquire", "--json", damaged.string()});
    ASSERT_EQ(early.exitCode, 0) << early.describe();
    Workspace whole;  // its own registry and database, the same file
    const RunResult all = whole.kadrel({"acquire", "--json", "--whole-tracks", damaged.string()});
    ASSERT_EQ(all.exitCode, 0) << all.describe();

    const json stopped = json::parse(early.out), played = json::parse(all.out);
    EXPECT_LT(stopped.at("audioSeconds").get<double>(), 15.0) << stopped;
    EXPECT_FALSE(stopped.contains("warning")) << stopped;
    ASSERT_TRUE(played.contains("warning")) << played;
    EXPECT_NE(played.at("warning").get<std::string>().find("damage"), std::string::npos) << played;
    EXPECT_EQ(ws.storedTempos(), whole.storedTempos());
}

// Points the registered Kadrel class at another module file, as installing another
// build over the registration would.
void registerModuleFile(Workspace& ws, const std::string& module) {
    ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_CONFIG_HOME", ws.configHome().c_str(), 1);
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExA(
        HKEY_CLASSES_ROOT, "CLSID\\{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}\\InprocServer32", 0, KEY_SET_VALUE, &key);
    const LSTATUS set = opened == ERROR_SUCCESS
                            ? RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                                             static_cast<DWORD>(module.size() + 1))
                            : opened;
    if (key != nullptr) RegCloseKey(key);
    if (before != nullptr)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(set, ERROR_SUCCESS);
}

// A module of another build, whose filter has no progress interface: acquire cannot
// learn when it has settled, so it plays every track to its end and stores what the
// module commits; analyze says it cannot report estimates and stores nothing.
TEST_F(AcquireTest, AModuleWithoutTheProgressInterfaceIsHeardToTheEnd) {
    writeDrumLoop(ws.music() / "loop.wav", {120, 30, 22050, 1, 16});
    registerModuleFile(ws, KADREL_DEAF_MODULE);

    RunResult r = ws.kadrel({"acquire", "--json", track("loop.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const json j = json::parse(r.out);
    EXPECT_EQ(j.at("status"), "stored");
    EXPECT_EQ(j.at("tempo"), -1.0);  // the deaf module's commit
    EXPECT_NEAR(j.at("audioSeconds").get<double>(), 30.0, 0.05);
    EXPECT_NEAR(j.at("trackSeconds").get<double>(), 30.0, 0.05);
    EXPECT_EQ(ws.storedTempos().at(track("loop.wav")), -1.0);

    writeDrumLoop(ws.music() / "other.wav", {120, 5, 22050, 1, 16});
    for (const bool asJson : {false, true}) {
        std::vector<std::string> args = {"analyze", "--trace", track("other.wav")};
        if (asJson) args.insert(args.begin() + 1, "--json");
        RunResult a = ws.kadrel(args);
        EXPECT_EQ(a.exitCode, 1) << a.describe();
        // With --json the failure is an error object on stdout, as acquire reports one.
        const std::string said = asJson ? a.out : a.err;
        EXPECT_EQ(asJson ? a.err : a.out, "");
        EXPECT_NE(
            said.find("the registered Kadrel module " + std::string(KADREL_DEAF_MODULE) + " cannot report estimates"),
            std::string::npos)
            << a.describe();
        if (asJson) {
            EXPECT_EQ(nlohmann::json::parse(a.out).at("status"), "failed");
        }
    }
    EXPECT_EQ(ws.storedTempos().count(track("other.wav")), 0u);
}

// The writing end of one of the deaf module's gate FIFOs, opened once its commit waits
// there (which is what makes the test's order certain); -1 when it never comes. The
// retries only keep a module that fails before its commit from hanging the test.
int openGate(const fs::path& fifo) {
    for (int attempt = 0; attempt < 6000; ++attempt) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) return fd;
        ::usleep(10000);
    }
    return -1;
}

// A tempo set by hand while acquire measures the track stays, whether `set` runs before
// the module's commit or between that commit and the host's own writes, and the track
// is reported as set by hand. Without a `set` the commit is stored as ever.
TEST_F(AcquireTest, ATempoSetByHandWhileTheTrackIsMeasuredWins) {
    registerModuleFile(ws, KADREL_DEAF_MODULE);  // it commits "not settled" (-1)
    const fs::path gates = ws.root() / "gates";
    fs::create_directories(gates);
    for (const char* gate : {"before", "after"}) ASSERT_EQ(::mkfifo((gates / gate).c_str(), 0600), 0);
    struct Case {
        std::string setAt;  // the gate at which `set 128` runs; empty: none
        double tempo;
        std::string status;
    };
    for (const Case& c : {Case{"before", 128, "skipped"}, Case{"after", 128, "skipped"}, Case{"", -1, "stored"}}) {
        SCOPED_TRACE("set at " + c.setAt);
        const std::string t = track("loop-" + c.setAt + ".wav");
        writeDrumLoop(t, {120, 2, 22050, 1, 16});
        ASSERT_EQ(ws.kadrel({"acquire", t}).exitCode, 0);  // stored as not settled
        auto run =
            ws.startKadrel({"acquire", "--json", "--retry-unsettled", t}, {"KADREL_TEST_GATES=" + gates.string()});
        for (const std::string gate : {"before", "after"}) {
            const int fd = openGate(gates / gate);
            ASSERT_GE(fd, 0) << gate;
            if (gate == c.setAt) {
                EXPECT_EQ(ws.kadrel({"set", "128", t}).exitCode, 0);
            }
            ::close(fd);
        }
        const RunResult r = run->wait();
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        const json j = json::parse(r.out);
        EXPECT_EQ(j.at("status"), c.status) << r.out;
        EXPECT_EQ(j.at("tempo"), c.tempo) << r.out;
        if (c.status == "skipped") {
            EXPECT_EQ(j.at("skipped"), "set by hand") << r.out;
        }
        const json shown = json::parse(ws.kadrel({"show", "--json", t}).out).at(0);
        EXPECT_EQ(shown.at("tempo"), c.tempo);
        EXPECT_EQ(shown.at("handSet"), c.tempo > 0);
    }
}

// Ctrl-C while a track is played: it stops there and stores nothing, what was stored
// before stays, the run counts what was asked, done and left, says how to resume and
// exits 130; the same command again measures the rest. The deaf module waits at the
// first sample of the second track, so the signal comes while it plays; the track is
// long enough that only the cut stops it before its end.
TEST_F(AcquireTest, CtrlCStopsTheTrackUnderWayAndCountsWhatIsLeft) {
    registerModuleFile(ws, KADREL_DEAF_MODULE);
    const fs::path gates = ws.root() / "gates";
    fs::create_directories(gates);
    ASSERT_EQ(::mkfifo((gates / "playing-b.wav").c_str(), 0600), 0);
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) writeDrumLoop(ws.music() / name, {120, 60, 8000, 1, 16});

    const std::vector<std::string> command = {"acquire", "-j", "1", "--sample-frames", "100", ws.music().string()};
    auto run = ws.startKadrel(command, {"KADREL_TEST_GATES=" + gates.string()});
    const int fd = openGate(gates / "playing-b.wav");  // a.wav is stored, b.wav plays
    ASSERT_GE(fd, 0);
    run->signalGroup(SIGINT);
    ::close(fd);
    const RunResult r = run->wait();
    EXPECT_EQ(r.exitCode, 130) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), track("a.wav") + "  not settled").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.outLines(),
                        "1 of 3 tracks done (interrupted): 0 settled, 1 not settled, 0 skipped, 0 failed; 2 left")
                  .size(),
              1u)
        << r.out;
    EXPECT_EQ(linesWith(r.errLines(),
                        "interrupted: 1 of 3 tracks done, 2 left; what was stored is kept. Run the same "
                        "command again to resume")
                  .size(),
              1u)
        << r.err;
    EXPECT_TRUE(linesWith(r.errLines(), "b.wav").empty()) << r.err;
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{track("a.wav"), -1.0}}));

    const RunResult again = ws.kadrel(command);
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(linesWith(again.outLines(), "3 tracks: 0 settled, 2 not settled, 1 skipped, 0 failed").size(), 1u)
        << again.out;
}

TEST_F(AcquireTest, AnalyzeJsonTraceMatchesWhatAcquireStores) {
    writeDrumLoop(ws.music() / "loop.wav", {120, 10, 44100, 2, 16});
    writeDrumLoop(ws.music() / "lofi.wav", {100, 10, 8000, 1, 8});
    writeNoise(ws.music() / "noise.wav", 8, 22050, 2);
    ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
    const std::map<std::string, double> tempos = ws.storedTempos();

    struct Case {
        const char* name;
        unsigned rate, channels, bits;
    };
    for (const Case c :
         {Case{"loop.wav", 44100, 2, 16}, Case{"lofi.wav", 8000, 1, 8}, Case{"noise.wav", 22050, 2, 16}}) {
        SCOPED_TRACE(c.name);
        RunResult r = ws.kadrel({"analyze", "--json", "--trace", track(c.name)});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        ASSERT_EQ(r.outLines().size(), 1u) << r.out;
        const json j = json::parse(r.out);
        EXPECT_EQ(j.at("file"), track(c.name));
        EXPECT_EQ(j.at("sampleRate"), c.rate);
        EXPECT_EQ(j.at("channels"), c.channels);
        EXPECT_EQ(j.at("bitsPerSample"), c.bits);
        ASSERT_TRUE(j.at("tempo").is_number_integer());
        EXPECT_EQ(j["tempo"].get<double>(), tempos.at(track(c.name)));
        EXPECT_EQ(j.at("settled").get<bool>(), j["tempo"].get<int>() >= 0);

        const json& estimates = j.at("estimates");
        ASSERT_TRUE(estimates.is_array());
        ASSERT_FALSE(estimates.empty());
        double lastSeconds = 0;
        for (const json& e : estimates) {
            ASSERT_TRUE(e.at("frame").is_number_unsigned());
            EXPECT_GT(e.at("seconds").get<double>(), lastSeconds);
            lastSeconds = e["seconds"].get<double>();
            EXPECT_TRUE(e.at("tempo").is_number());
            EXPECT_TRUE(e.at("confidence").is_number());
            EXPECT_TRUE(e.at("settled").is_boolean());
        }
        // The first estimate comes after two seconds of audio; the trace ends when
        // the tracker settles, or with the audio.
        EXPECT_NEAR(estimates.front()["seconds"].get<double>(), 2.0, 0.1);
        EXPECT_EQ(estimates.back()["settled"].get<bool>(), j["settled"].get<bool>());
        if (j["settled"].get<bool>()) {
            EXPECT_EQ(estimates.back()["tempo"].get<double>(), j["tempo"].get<double>());
        }
    }
}

TEST_F(AcquireTest, JsonPrintsOneParseableObjectPerTrack) {
    writeDrumLoop(ws.music() / "a.wav");
    writeDrumLoop(ws.music() / "b.wav", {100, 10, 22050, 1, 16});
    writeBytes(ws.music() / "c.wav", "RIFF");
    const std::string missing = track("missing.wav");

    RunResult r = ws.kadrel({"acquire", "--json", ws.music().string(), missing});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    std::map<std::string, json> byPath;
    for (const std::string& line : r.outLines()) {
        const json j = json::parse(line);  // throws, failing the test, on anything else
        byPath[j.at("path").get<std::string>()] = j;
    }
    ASSERT_EQ(byPath.size(), 4u) << r.out;
    EXPECT_EQ(byPath[track("a.wav")].at("status"), "stored");
    EXPECT_EQ(byPath[track("a.wav")].at("tempo"), 120.0);
    EXPECT_EQ(byPath[track("a.wav")].at("settled"), true);
    EXPECT_EQ(byPath[track("a.wav")].at("key"), track("a.wav"));
    EXPECT_EQ(byPath[track("b.wav")].at("tempo"), 100.0);
    EXPECT_EQ(byPath[track("c.wav")].at("status"), "failed");
    EXPECT_FALSE(byPath[track("c.wav")].at("error").get<std::string>().empty());
    EXPECT_EQ(byPath[missing].at("status"), "failed");
    EXPECT_EQ(byPath[missing].at("error"), "no such file or folder");

    RunResult again = ws.kadrel({"acquire", "--json", track("a.wav")});
    EXPECT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_EQ(json::parse(again.out).at("status"), "skipped");
}

TEST_F(AcquireTest, KeyStoresTheTrackUnderTheGivenItemKey) {
    writeDrumLoop(ws.music() / "a.wav");
    const std::string key = "library item 42: \"a\"";
    RunResult r = ws.kadrel({"acquire", "--key", key, track("a.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::map<std::string, double> tempos = ws.storedTempos();
    EXPECT_EQ(tempos, (std::map<std::string, double>{{key, 120.0}}));

    RunResult shown = ws.kadrel({"show", key});
    EXPECT_EQ(shown.exitCode, 0) << shown.describe();
    EXPECT_EQ(linesWith(shown.outLines(), key).size(), 1u) << shown.out;
}

// A user who backs up or moves QDAT_1.qdb alone, after a run has ended, keeps
// everything: with one worker and with several, nothing is left only in the log.
TEST_F(AcquireTest, AfterACleanRunTheDatabaseFileAloneHoldsEveryResult) {
    for (double bpm : {100.0, 120.0, 135.0})
        writeDrumLoop(ws.music() / ("loop-" + std::to_string(static_cast<int>(bpm)) + ".wav"), {bpm, 8, 22050, 1, 16});
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        RunResult r = ws.kadrel({"acquire", "--force", "--jobs", jobs, ws.music().string()});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        // Copied before anything else opens the library (whatever closes it last
        // would also move the log into the file).
        Workspace copy;  // gets the database file and nothing beside it
        fs::create_directories(copy.databaseFolder());
        fs::copy_file(ws.databaseFile(), copy.databaseFile());
        const std::map<std::string, double> stored = ws.storedTempos();
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(copy.storedTempos(), stored);
    }
    // Another program that has the library open keeps the log from going when kadrel
    // closes the library; the run still moves its results into the file.
    SCOPED_TRACE("another program has the library open");
    writeDrumLoop(ws.music() / "loop-90.wav", {90, 8, 22050, 1, 16});
    BackgroundRun holder(
        {"sh", "-c", "(echo 'SELECT 42 FROM items LIMIT 1;'; sleep 120) | sqlite3 " + ws.databaseFile().string()},
        ws.environment());
    ASSERT_EQ(holder.readLine().value_or(""), "42");
    RunResult r = ws.kadrel({"acquire", "--jobs", "1", ws.music().string()});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    ASSERT_TRUE(fs::exists(ws.databaseFile().string() + "-wal"));
    Workspace copy;
    fs::create_directories(copy.databaseFolder());
    fs::copy_file(ws.databaseFile(), copy.databaseFile());
    const std::map<std::string, double> stored = ws.storedTempos();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(copy.storedTempos(), stored);
}

// Media samples so large that the filter's one block per sample leaves the end of
// a short track unheard are refused, and say why and where the bound lies: a quarter
// of a second at the track's rate. The default, a tenth of a second, passed by hand
// is taken and measures what the default measures, and so does the largest size
// allowed, at the lowest ordinary rate too.
TEST_F(AcquireTest, SampleFramesAreBoundedToSizesThatCannotChangeATempo) {
    writeDrumLoop(ws.music() / "short.wav", {120, 8, 8000, 1, 16});
    writeDrumLoop(ws.music() / "usual.wav", {120, 8, 44100, 2, 16});
    const std::string t = track("short.wav");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string words;  // in what it says on stderr
        bool why;           // it says what larger samples would do
    };
    for (const Case& c : std::vector<Case>{
             {{"acquire", "--sample-frames", "2001", t},
              1,
              "--sample-frames 2001 is more than a quarter of a second at 8000 Hz (at most 2000 frames there)",
              true},
             {{"acquire", "--force", "--sample-frames", "16000", t}, 1, "at 8000 Hz (at most 2000 frames there)", true},
             {{"analyze", "--sample-frames", "4410", t}, 1, "at 8000 Hz (at most 2000 frames there)", true},
             {{"analyze", "--sample-frames", "65537", t},
              2,
              "at most a quarter of a second of the track's audio (2000 frames at 8000 Hz",
              true},
             {{"analyze", "--sample-frames", "0", t}, 2, "--sample-frames", false},
             {{"analyze", "--sample-frames", "12x", t}, 2, "--sample-frames", false}}) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
        RunResult r = ws.kadrel(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.describe();
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("never analysed") != std::string::npos, c.why) << r.err;
    }
    EXPECT_TRUE(ws.storedTempos().empty());

    for (const auto& [file, frames] :
         {std::pair<std::string, std::string>{"short.wav", "2000"}, {"usual.wav", "4410"}, {"usual.wav", "11025"}}) {
        SCOPED_TRACE(file + " " + frames);
        RunResult usual = ws.kadrel({"analyze", track(file)});
        RunResult given = ws.kadrel({"analyze", "--sample-frames", frames, track(file)});
        ASSERT_EQ(usual.exitCode, 0) << usual.describe();
        ASSERT_EQ(given.exitCode, 0) << given.describe();
        EXPECT_NE(usual.out.find(": 120 BPM"), std::string::npos) << usual.out;
        if (frames != "11025") {
            EXPECT_EQ(given.out, usual.out);  // the default's own size, or the largest at 8000 Hz
        }
    }
}

TEST_F(AcquireTest, UsageErrorsExitWithTwoAndStoreNothing) {
    writeDrumLoop(ws.music() / "a.wav", {120, 8, 22050, 1, 16});
    writeDrumLoop(ws.music() / "b.wav", {120, 8, 22050, 1, 16});
    const std::string a = track("a.wav"), b = track("b.wav"), folder = ws.music().string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"acquire"},
        {"acquire", "--bogus", a},
        {"acquire", "--key", "K", a, b},
        {"acquire", "--key", "K", folder},
        {"acquire", "--jobs", "0", a},
        {"acquire", "--jobs", "many", a},
        {"acquire", "--force-tags", a},
        {"show", "--bogus"},
        {"analyze"},
        {"analyze", a, b},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string text;
        for (const std::string& arg : args) text += arg + " ";
        SCOPED_TRACE(text);
        RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(fs::exists(ws.databaseFile()));
    EXPECT_EQ(ws.kadrel({"--help"}).exitCode, 0);
}

}  // namespace
}  // namespace e2e
