// Which tracks kadrel acquire takes for already acquired: only those whose file is
// still the one that was measured, whatever its times say.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

// The first number is the tempo acquire should store, so a stored 100 proves that the new contents
// were measured; the equal size cannot give the change away.
const LoopShape kOld{120, 10, 22050, 1, 16};
const LoopShape kNew{100, 10, 22050, 1, 16};  // the same size as kOld

// Keeps the nanoseconds as well, so that setModified can put back exactly the same time.
timespec modifiedOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + p.string());
    return st.st_mtim;
}

void setModified(const fs::path& p, timespec when) {
    const timespec times[2] = {when, when};
    if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + p.string());
}

// "YYYY-MM-DD HH:MM:SS", local time, as `show` prints a stored date.
std::time_t localSecond(const std::string& text) {
    std::tm tm{};
    if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) throw std::runtime_error("bad date " + text);
    // Lets mktime work out whether summer time applies on that date; the zero from tm{} would
    // claim it does not and could put the result an hour off.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool skipped(const RunResult& r, const std::string& track) {
    // The two spaces end the path in the output, so a longer path that merely begins with this one
    // does not match.
    for (const std::string& line : linesWith(r.outLines(), "(already acquired)"))
        if (line.rfind(track + "  ", 0) == 0) return true;
    return false;
}

// Ways a track's file becomes another file while its times say it did not change.
struct ChangeCase {
    const char* name;
    // firstEnv goes to the run that stores the track, secondEnv to each run after it.
    std::vector<std::string> firstEnv, secondEnv;
    std::function<void(Workspace&, const fs::path&)> change;
};

// Each case runs acquire four times: it stores the old file, skips it unchanged, measures it again
// after the change, and then skips the new one.
TEST(ResumeTest, AReplacedOrRewrittenFileIsMeasuredAgainWhateverItsTimesSay) {
    const std::vector<ChangeCase> cases = {
        {"replaced, then run in another time zone",
         {"TZ=Asia/Tokyo"},
         {"TZ=UTC"},
         [](Workspace& ws, const fs::path& track) {
             // Tokyo is nine hours ahead of UTC. A local date of 21:00 written there means 12:00
             // UTC, but read as UTC it lies nine hours later, so by dates alone a file put in
             // place at 12:05 UTC would seem older than its acquisition.
             writeDrumLoop(ws.root() / "new.wav", kNew);
             fs::rename(ws.root() / "new.wav", track);
         }},
        {"rewritten in the second it was stored",
         {},
         {},
         [](Workspace& ws, const fs::path& track) {
             // The stored date has whole seconds. Giving the file that very second, with no
             // nanoseconds, leaves it neither older nor newer than its acquisition.
             const std::string acquired = ws.stored().at(track.string()).acquired.value();
             writeDrumLoop(track, kNew);
             setModified(track, {localSecond(acquired), 0});
         }},
        {"replaced by an older copy (cp -p)",
         {},
         {},
         [](Workspace& ws, const fs::path& track) {
             const fs::path copy = ws.root() / "older.wav";
             writeDrumLoop(copy, kNew);
             setModifiedFromNow(copy, -86400);
             // -p carries the copy's day-old time over to the track, so the new contents look
             // older than the acquisition. A failing ASSERT_EQ leaves only this lambda, not the
             // test.
             ASSERT_EQ(runProgram({"cp", "-p", copy.string(), track.string()}, ws.environment()).exitCode, 0);
         }},
        {"rewritten by an editor that keeps the times",
         {},
         {},
         [](Workspace&, const fs::path& track) {
             // Taken before the rewrite and put back after it, so both size and modification time
             // match the file that was measured.
             const timespec before = modifiedOf(track);
             writeDrumLoop(track, kNew);
             setModified(track, before);
         }},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh workspace for each case, so no case finds a track stored by the one before.
        Workspace ws;
        const fs::path track = ws.music() / "a.wav";
        writeDrumLoop(track, kOld);
        RunResult first = ws.kadrel({"acquire", track.string()}, c.firstEnv);
        ASSERT_EQ(first.exitCode, 0) << first.describe();
        // Unchanged, it is skipped (in the other time zone too).
        RunResult same = ws.kadrel({"acquire", track.string()}, c.secondEnv);
        EXPECT_TRUE(skipped(same, track.string())) << same.describe();

        c.change(ws, track);
        RunResult second = ws.kadrel({"acquire", track.string()}, c.secondEnv);
        EXPECT_EQ(second.exitCode, 0) << second.describe();
        EXPECT_FALSE(skipped(second, track.string())) << second.out;
        EXPECT_EQ(ws.storedTempos().at(track.string()), 100.0);
        // Skipping now shows that the second run stored the identity of the new file along with
        // its tempo.
        RunResult third = ws.kadrel({"acquire", track.string()}, c.secondEnv);
        EXPECT_TRUE(skipped(third, track.string())) << third.describe();
    }
}

// A library written before identities were kept: its items are judged by their date
// once, then by the identity they get then.
TEST(ResumeTest, AnItemStoredWithoutAnIdentityIsJudgedByItsDateOnceThenByIdentity) {
    Workspace ws;
    const fs::path track = ws.music() / "a.wav";
    writeDrumLoop(track, kOld);
    ASSERT_EQ(ws.kadrel({"acquire", track.string()}).exitCode, 0);
    // changes() counts the rows of the last DELETE on the same connection, so both statements have
    // to go through one sqlite3 call.
    const RunResult forget =
        runProgram({"sqlite3", ws.databaseFile().string(),
                    "DELETE FROM item_values WHERE attribute_key LIKE 'Kadrel_File_%'; SELECT changes();"},
                   ws.environment());
    ASSERT_EQ(forget.exitCode, 0) << forget.describe();
    ASSERT_EQ(forget.out, "5\n");  // the identity was recorded, in five values

    RunResult old = ws.kadrel({"acquire", track.string()});
    EXPECT_TRUE(skipped(old, track.string())) << old.describe();

    // With the old time put back, the date would still let the track pass; only an identity
    // recorded by the run that has just skipped it can reveal the new contents.
    const timespec before = modifiedOf(track);
    writeDrumLoop(track, kNew);
    setModified(track, before);
    RunResult changed = ws.kadrel({"acquire", track.string()});
    EXPECT_FALSE(skipped(changed, track.string())) << changed.describe();
    EXPECT_EQ(ws.storedTempos().at(track.string()), 100.0);
}

// Whether any process has `path` open (the worker playing it).
bool openAnywhere(const fs::path& path) {
    std::error_code ec;
    for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        // Only the entries of /proc named by a number are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        // A process that has ended, or whose descriptors may not be read, gives an empty listing
        // here instead of an exception.
        for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", ignored)) {
            std::error_code unreadable;
            // A link that cannot be read gives an empty path, which does not match. The links hold
            // absolute paths, so `path` must be absolute too.
            if (fs::read_symlink(fd.path(), unreadable) == path) return true;
        }
    }
    return false;
}

TEST(ResumeTest, AFileReplacedWhileItIsMeasuredStoresNothingAndTheNextRunMeasuresIt) {
    Workspace ws;
    const fs::path track = ws.music() / "a.wav";
    // Long, heard to its end, one frame per media sample: seconds of playback.
    writeDrumLoop(track, {120, 120, 22050, 1, 16});
    writeDrumLoop(ws.root() / "new.wav", {100, 10, 22050, 1, 16});
    auto run = ws.startKadrel({"acquire", "--whole-tracks", "--sample-frames", "1", track.string()});
    // The limit keeps a run that never opens the track from holding the test forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!openAnywhere(track) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(openAnywhere(track)) << "the track was never opened";
    // The rename changes what the path names, while a process that has the old file open goes on
    // reading the old contents. The measurement can therefore finish normally and still belong to
    // a file no longer there.
    fs::rename(ws.root() / "new.wav", track);
    RunResult r = run->wait();

    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(linesWith(r.errLines(), track.string() + ": the file changed while it was being measured").size(), 1u)
        << r.err;
    // A tempo of 120 stored here would be the old file's, filed under the path of the new one.
    EXPECT_TRUE(ws.storedTempos().empty());

    RunResult next = ws.kadrel({"acquire", track.string()});
    EXPECT_EQ(next.exitCode, 0) << next.describe();
    // Comparing the whole map also shows that the track is the only item stored.
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{track.string(), 100.0}}));
}

}  // namespace
}  // namespace e2e
