// kadrel acquire when things go wrong around it: killed in the middle, a database it
// may not write, a full disk, another kadrel at work on the same library.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/TrackGate.h"
#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

// Puts kadrel acquire through one fault per test and then compares what it printed with what the
// library holds. The tests share a pattern: makeLoops writes tracks of a known tempo, a run meets
// the fault, and stored() or storedTempos() shows what survived. The link between the two sides is
// the track line, a path, two spaces and then the result, which isTrackLine recognises by its
// result part and pathOf cuts at the first double space. Where a fault is set up by hand, it is
// lifted again before the library is inspected.
bool isTrackLine(const std::string& line) {
    return line.find(" BPM  (") != std::string::npos || line.find("not settled  (") != std::string::npos;
}

// The path a track line starts with.
std::string pathOf(const std::string& line) { return line.substr(0, line.find("  ")); }

std::vector<std::string> makeLoops(const fs::path& folder, int count,
                                   const LoopShape& shape = {120, 10, 22050, 1, 16}) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track-%02d.wav", i);
        writeDrumLoop(folder / name, shape);
        paths.push_back((folder / name).string());
    }
    return paths;
}

TEST(FaultsTest, KillNineMidBatchLeavesASoundDatabaseAndTheRerunFinishes) {
    Workspace ws;
    const std::vector<std::string> tracks = makeLoops(ws.music(), 40);
    // The gate lets half the tracks start, so the batch is still under way when it
    // is killed.
    TrackGate gate(ws.root());
    // The gate has to exist before the program starts, because its variable is handed over in the
    // environment.
    auto run =
        ws.startKadrel({"acquire", "--jobs", "4", "--sample-frames", "1", ws.music().string()}, {gate.variable()});
    // With 20 of the 40 tracks let through, the six lines awaited below can arrive, while the
    // other 20 keep the batch from ending.
    gate.let(20);
    std::set<std::string> finished;
    // Counts distinct tracks, skipping lines that are not about one. readLine returning nothing
    // means the output ended early.
    while (finished.size() < 6) {
        std::optional<std::string> line = run->readLine();
        ASSERT_TRUE(line) << "the batch ended before it could be killed";
        if (isTrackLine(*line)) finished.insert(pathOf(*line));
    }
    // The whole process group gets the signal, and SIGKILL cannot be caught, so no process in it
    // has a chance to tidy up.
    run->signalGroup(SIGKILL);
    const RunResult killed = run->wait();
    ASSERT_EQ(killed.signal, SIGKILL) << killed.describe();
    ASSERT_TRUE(linesWith(killed.outLines(), "40 tracks:").empty()) << "the batch finished before the kill";

    EXPECT_EQ(ws.integrityCheck(), "ok");
    const std::map<std::string, StoredItem> stored = ws.stored();
    // A printed track line is a promise that the result is already stored, so each track seen
    // before the kill must be there. Tracks that were under way may or may not be.
    for (const std::string& path : finished) {
        ASSERT_TRUE(stored.count(path)) << path;
        EXPECT_EQ(stored.at(path).tempo, 120.0) << path;
        EXPECT_TRUE(stored.at(path).acquired) << path;
    }
    EXPECT_LT(stored.size(), tracks.size());

    RunResult rerun = ws.kadrel({"acquire", "--jobs", "4", ws.music().string()});
    ASSERT_EQ(rerun.exitCode, 0) << rerun.describe();
    // The rerun must recognise these from the database alone and not analyse them again.
    for (const std::string& path : finished)
        EXPECT_EQ(linesWith(rerun.outLines(), path + "  120 BPM  (already acquired)").size(), 1u) << rerun.out;
    const std::map<std::string, double> tempos = ws.storedTempos();
    ASSERT_EQ(tempos.size(), tracks.size());
    for (const auto& [key, tempo] : tempos) EXPECT_EQ(tempo, 120.0) << key;
    EXPECT_EQ(ws.integrityCheck(), "ok");
}

// A database that may not be written: clear words, status 1, and what was stored stays.
TEST(FaultsTest, ReadOnlyDatabaseIsReportedAndLosesNothing) {
    struct Case {
        const char* name;
        bool folder;  // the folder read-only, else the file
        const char* words;
    };
    for (const Case c :
         {Case{"read-only folder", true, "may not be written"}, Case{"read-only file", false, "may not be written"}}) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        if (!ws.runUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user";
        const std::vector<std::string> old = makeLoops(ws.music() / "old", 2);
        ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
        const std::map<std::string, StoredItem> before = ws.stored();
        ASSERT_EQ(before.size(), 2u);

        const std::vector<std::string> fresh = makeLoops(ws.music() / "new", 2);
        // At 0555 the folder accepts no new files beside the database, though the file keeps its
        // own mode; at 0444 the file itself refuses writing. Both must lead to the same words.
        const fs::path locked = c.folder ? ws.databaseFolder() : ws.databaseFile();
        ::chmod(locked.c_str(), c.folder ? 0555 : 0444);
        // --force makes the run try to replace the two old tracks as well, so the comparison below
        // covers overwriting and not just adding.
        RunResult r = ws.kadrel({"acquire", "--force", ws.music().string()});
        ::chmod(locked.c_str(), c.folder ? 0755 : 0644);

        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(ws.databaseFile().string()), std::string::npos) << r.err;
        // No tempo may be reported for a track when it could not be stored.
        EXPECT_TRUE(linesWith(r.outLines(), " BPM  (").empty()) << r.out;
        EXPECT_EQ(ws.integrityCheck(), "ok");
        const std::map<std::string, StoredItem> after = ws.stored();
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [key, item] : before) {
            EXPECT_EQ(after.at(key).tempo, item.tempo) << key;
            EXPECT_EQ(after.at(key).acquired, item.acquired) << key;
        }
    }
}

// A small tmpfs on the data folder, so that the library's disk can be filled.
class SmallDisk {
public:
    // Mounting needs privileges that the test may lack. A failure is just remembered, so that the
    // caller can ask mounted() and skip.
    explicit SmallDisk(const fs::path& at) : at_(at) {
        std::vector<std::string> env;
        RunResult r = runProgram({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", at.string()}, env);
        mounted_ = r.exitCode == 0;
    }
    ~SmallDisk() {
        if (mounted_) runProgram({"umount", at_.string()}, {});
    }
    bool mounted() const { return mounted_; }

    // Fills the disk to the last byte, then frees `leave` bytes again.
    void fill(off_t leave) {
        const std::string filler = (at_ / "filler").string();
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        off_t size = 0;
        for (;;) {
            // A write may be short, so the bytes really written are added up. The loop ends when
            // the disk takes no more.
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        // Cutting the file's end gives the space back: leaving 48 * 1024 = 49152 bytes frees
        // twelve 4096-byte blocks, and leaving 0 frees none. The comparison keeps the length from
        // going negative.
        ASSERT_EQ(::ftruncate(fd, size > leave ? size - leave : 0), 0);
        ::close(fd);
    }
    void empty() { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(FaultsTest, FullDiskIsReportedAndLosesNothing) {
    struct Case {
        const char* name;
        off_t leave;  // bytes left free on the disk
    };
    for (const Case c : {Case{"full", 0}, Case{"nearly full", 48 * 1024}}) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        // Declared after the workspace and so destroyed before it: the tmpfs is unmounted while
        // the folder under it still belongs to a live Workspace.
        SmallDisk disk(ws.dataHome());
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        makeLoops(ws.music() / "old", 3);
        ASSERT_EQ(ws.kadrel({"acquire", ws.music().string()}).exitCode, 0);
        const std::map<std::string, StoredItem> before = ws.stored();
        ASSERT_EQ(before.size(), 3u);

        const std::vector<std::string> fresh = makeLoops(ws.music() / "new", 12);
        // The disk is filled after the three old tracks are stored, so there is something to lose.
        disk.fill(c.leave);
        RunResult r = ws.kadrel({"acquire", "--jobs", "4", ws.music().string()});
        disk.empty();

        // Whatever could not be stored was said to be so, in words about the disk; no
        // worker died.
        EXPECT_TRUE(linesWith(r.errLines(), "killed by signal").empty()) << r.err;
        // Failure is certain just with no space at all. With 48 KiB left, some or all of the
        // tracks may still fit, so either status is accepted.
        if (c.leave == 0) {
            EXPECT_EQ(r.exitCode, 1) << r.describe();
        }
        if (r.exitCode != 0) {
            ASSERT_FALSE(r.err.empty());
            for (const std::string& line : r.errLines()) {
                // The notice about registering the module also goes to stderr but is not a
                // failure.
                if (line.rfind("kadrel: registered", 0) == 0) continue;
                EXPECT_TRUE(line.find("No space left on device") != std::string::npos ||
                            line.find("disk that holds it is full") != std::string::npos)
                    << line;
            }
        }
        EXPECT_EQ(ws.integrityCheck(), "ok");
        const std::map<std::string, StoredItem> after = ws.stored();
        for (const auto& [key, item] : before) {
            ASSERT_TRUE(after.count(key)) << key;
            EXPECT_EQ(after.at(key).tempo, item.tempo) << key;
            EXPECT_EQ(after.at(key).acquired, item.acquired) << key;
        }
        // Either the library could not be opened at all, which ends the batch before
        // its first track, or every track says how it went.
        const bool abandoned = !linesWith(r.errLines(), "kadrel: the library database cannot be used").empty();
        for (const std::string& path : fresh) {
            if (abandoned) {
                EXPECT_TRUE(linesWith(splitLines(r.out + r.err), path).empty()) << r.describe();
                continue;
            }
            const bool reportedStored = !linesWith(r.outLines(), path + "  120 BPM").empty();
            const bool reportedFailed = !linesWith(r.errLines(), path + ": ").empty();
            // Inequality of the two flags means exactly one holds: a track may be neither passed
            // over in silence nor reported both ways.
            EXPECT_NE(reportedStored, reportedFailed) << path << "\n" << r.describe();
            if (reportedStored) {
                EXPECT_EQ(after.count(path) ? after.at(path).tempo : std::nullopt, 120.0) << path;
            }
        }
        // With room again, the rest is acquired.
        RunResult rerun = ws.kadrel({"acquire", ws.music().string()});
        EXPECT_EQ(rerun.exitCode, 0) << rerun.describe();
        // 3 old tracks and 12 new ones.
        EXPECT_EQ(ws.storedTempos().size(), 15u);
    }
}

TEST(FaultsTest, TwoRunsOnOverlappingFoldersLoseNothing) {
    Workspace ws;
    std::vector<std::string> all;
    for (const char* folder : {"x", "shared", "y"}) {
        const std::vector<std::string> made = makeLoops(ws.music() / folder, 6);
        all.insert(all.end(), made.begin(), made.end());
    }
    const std::string x = (ws.music() / "x").string(), y = (ws.music() / "y").string(),
                      shared = (ws.music() / "shared").string();
    // Both start on a library that has neither a registration nor a database.
    auto a = ws.startKadrel({"acquire", "--jobs", "3", "--sample-frames", "64", x, shared});
    auto b = ws.startKadrel({"acquire", "--jobs", "3", "--sample-frames", "64", shared, y});
    // Both are already running by now, so waiting for one after the other does not put them in
    // sequence.
    const RunResult ra = a->wait(), rb = b->wait();
    EXPECT_EQ(ra.exitCode, 0) << ra.describe();
    EXPECT_EQ(rb.exitCode, 0) << rb.describe();
    for (const RunResult* r : {&ra, &rb}) {
        const std::vector<std::string> lines = r->outLines();
        // Each run reports its own 6 tracks and the 6 shared ones, even if the other run got to
        // those first.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isTrackLine), 12) << r->out;
    }

    EXPECT_EQ(ws.integrityCheck(), "ok");
    const std::map<std::string, StoredItem> stored = ws.stored();
    // 18 entries, not 24: a shared track is stored once under its path.
    ASSERT_EQ(stored.size(), all.size());
    for (const std::string& path : all) {
        EXPECT_EQ(stored.at(path).tempo, 120.0) << path;
        EXPECT_TRUE(stored.at(path).acquired) << path;
    }
}

TEST(FaultsTest, RemovedDefaultDatabaseFolderIsMadeAgain) {
    Workspace ws;
    const std::vector<std::string> tracks = makeLoops(ws.music(), 1);
    ASSERT_EQ(ws.kadrel({"acquire", tracks[0]}).exitCode, 0);
    fs::remove_all(ws.dataHome() / "Norvik");

    // No --force here: the stored result went with the folder, so the track has to be acquired
    // afresh.
    RunResult r = ws.kadrel({"acquire", tracks[0]});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{tracks[0], 120.0}}));
}

}  // namespace
}  // namespace e2e
