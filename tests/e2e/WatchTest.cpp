// kadrel watch on a real folder: files there at start, files written in pieces, folders
// moved inside the tree, files deleted, new folders, lost events, and stopping. Every
// step waits for the event line the watcher prints (with a bound, so a watcher that
// hangs fails the test); sleeps only space out the writes of a file.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

void loop(const fs::path& path, double bpm) {
    fs::create_directories(path.parent_path());
    writeDrumLoop(path, {bpm, 6, 22050, 1, 16});
}

// A running `kadrel watch --json`, and every event line it printed so far.
class Watch {
public:
    Watch(Workspace& ws, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"watch", "--json"};
        all.insert(all.end(), args.begin(), args.end());
        run_ = ws.startKadrel(all);
    }

    // The first event not seen before for which `wanted` holds; fails the test when
    // none comes within `within`.
    json await(const std::function<bool(const json&)>& wanted, const std::string& what,
               std::chrono::milliseconds within = 30s) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const std::optional<std::string> line = run_->readLine(left);
            if (!line) break;
            if (line->empty()) continue;
            events.push_back(json::parse(*line));
            if (wanted(events.back())) return events.back();
        }
        ADD_FAILURE() << "no event: " << what << "; events so far:\n" << seen();
        return json();
    }
    json await(const std::string& event, const fs::path& path) {
        return await(
            [&](const json& e) { return e.value("event", "") == event && e.value("path", "") == path.string(); },
            event + " " + path.string());
    }
    // How many of the events seen were `event` for `path`.
    std::size_t count(const std::string& event, const fs::path& path) const {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const json& e) {
            return e.value("event", "") == event && e.value("path", "") == path.string();
        }));
    }
    std::string seen() const {
        std::string s;
        for (const json& e : events) s += e.dump() + "\n";
        return s;
    }
    BackgroundRun& run() { return *run_; }

    std::vector<json> events;

private:
    std::unique_ptr<BackgroundRun> run_;
};

bool isWatching(const json& e) { return e.value("event", "") == "watching"; }

// Writes the bytes of `from` to `to` in `pieces` writes `gap` apart, through one open file.
void writeInPieces(const fs::path& from, const fs::path& to, int pieces, std::chrono::milliseconds gap) {
    const std::string bytes = readBytes(from);
    std::ofstream out(to, std::ios::binary);
    const std::size_t piece = bytes.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
        out.flush();
        std::this_thread::sleep_for(gap);
    }
}

TEST(WatchTest, KeepsTheLibraryCurrentAsFilesArriveMoveAndGo) {
    Workspace ws;
    const fs::path m = ws.music();
    loop(m / "A" / "one.wav", 120);
    loop(m / "A" / "two.wav", 87);
    loop(ws.root() / "100.wav", 100);
    Watch watch(ws, {"--settle", "1.5", m.string()});

    // There at start: measured by the first scan.
    EXPECT_EQ(watch.await("measured", m / "A" / "one.wav").value("tempo", 0.0), 120.0);
    watch.await(isWatching, "watching");
    // Set by hand while the watcher runs.
    ASSERT_EQ(ws.kadrel({"set", "90", (m / "A" / "two.wav").string()}).exitCode, 0);
    const std::string acquired = ws.stored().at((m / "A" / "one.wav").string()).acquired.value_or("");

    // Written in pieces, closer together than the settle delay: measured once, whole.
    writeInPieces(ws.root() / "100.wav", m / "slow.wav", 8, 150ms);
    EXPECT_EQ(watch.await("measured", m / "slow.wav").value("tempo", 0.0), 100.0);

    // A folder moved inside the tree: its items take the new names, nothing is measured.
    fs::rename(m / "A", m / "B");
    const json moved = watch.await([](const json& e) { return e.value("event", "") == "moved"; }, "moved");
    EXPECT_EQ(moved.value("from", ""), (m / "A").string());
    EXPECT_EQ(moved.value("items", 0), 2);

    // A file renamed: its item follows, still current (a rename gives it a new change time).
    fs::rename(m / "B" / "one.wav", m / "B" / "uno.wav");
    EXPECT_EQ(watch.await([](const json& e) { return e.value("event", "") == "moved"; }, "moved").value("to", ""),
              (m / "B" / "uno.wav").string());

    // Deleted: missing.
    fs::remove(m / "slow.wav");
    watch.await("missing", m / "slow.wav");

    // A new folder with a file made right after it: picked up.
    fs::create_directories(m / "C" / "D");
    loop(m / "C" / "D" / "three.wav", 120);
    watch.await("measured", m / "C" / "D" / "three.wav");

    watch.run().signalGroup(SIGTERM);
    const RunResult end = watch.run().wait();
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    EXPECT_EQ(watch.count("measured", m / "slow.wav"), 1u) << watch.seen();
    EXPECT_EQ(watch.count("measured", m / "B" / "uno.wav"), 0u) << watch.seen();

    const std::map<std::string, StoredItem> items = ws.stored();
    EXPECT_EQ(items.count((m / "A" / "one.wav").string()), 0u);
    EXPECT_EQ(items.count((m / "B" / "one.wav").string()), 0u);
    ASSERT_EQ(items.count((m / "B" / "uno.wav").string()), 1u);
    EXPECT_EQ(items.at((m / "B" / "uno.wav").string()).acquired.value_or(""), acquired);
    EXPECT_EQ(items.at((m / "B" / "two.wav").string()).tempo, 90.0);  // the hand-set tempo moved along
    EXPECT_EQ(items.at((m / "slow.wav").string()).file, "missing");
    // What moved is current: acquire measures nothing of it again.
    const RunResult again = ws.kadrel({"acquire", "--json", m.string()});
    for (const std::string& line : again.outLines()) EXPECT_NE(json::parse(line).value("status", ""), "stored") << line;
}

TEST(WatchTest, LostEventsAreSaidOnceAndTheTreeIsScannedAgain) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    if (!(limitFile >> limit) || limit > 100000) GTEST_SKIP() << "the event queue is too long to overflow here";
    Workspace ws;
    const fs::path m = ws.music();
    loop(m / "first.wav", 120);
    Watch watch(ws, {"--settle", "0.3", m.string()});
    watch.await(isWatching, "watching");

    // Stopped, the watcher reads nothing: a creation and a close per file fill its queue
    // (hidden files, which the walk passes over).
    watch.run().signalGroup(SIGSTOP);
    for (long i = 0; i < limit / 2 + 100; ++i) {
        const int fd = ::open((m / (".x" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    loop(m / "late.wav", 87);  // its events come after the overflow: only a scan finds it
    watch.run().signalGroup(SIGCONT);

    watch.await("measured", m / "late.wav");
    watch.run().signalGroup(SIGTERM);
    const RunResult end = watch.run().wait();
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    const std::string said =
        "the inotify event queue overflowed (fs.inotify.max_queued_events = " + std::to_string(limit) + ")";
    EXPECT_EQ(linesWith(end.errLines(), said).size(), 1u) << end.err;
}

// In a user namespace of its own the watcher may have three watches: the tree has more
// folders, so it says so once and finds a file in a folder past them by a scan.
TEST(WatchTest, WithoutEnoughWatchesTheTreeIsScannedAtTheInterval) {
    Workspace ws;
    const fs::path m = ws.music();
    fs::create_directories(m / "a" / "b" / "c" / "d");
    const std::string limited = "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"";
    const std::vector<std::string> command = {"unshare", "-U", "-r", "sh", "-c", limited, ws.program().string()};
    if (runProgram(command, ws.environment()).exitCode != 2)  // kadrel without a command: 2
        GTEST_SKIP() << "no user namespace with a watch limit of its own here";
    std::vector<std::string> args = command;
    args.insert(args.end(), {"watch", "--json", "--settle", "0.3", "--rescan", "1", m.string()});
    BackgroundRun run(args, ws.environment());
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool watching = false, measured = false;
    while (!measured && std::chrono::steady_clock::now() < until) {
        const std::optional<std::string> line = run.readLine(10s);
        if (!line) break;
        if (line->empty()) continue;
        const json e = json::parse(*line);
        if (e.value("event", "") == "watching" && !watching) {
            watching = true;
            loop(m / "a" / "b" / "c" / "d" / "deep.wav", 120);  // in a folder no watch covers
        }
        measured = e.value("event", "") == "measured" && e.value("path", "") == (m / "a/b/c/d/deep.wav").string();
    }
    EXPECT_TRUE(measured);
    run.signalGroup(SIGTERM);
    const RunResult end = run.wait();
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    EXPECT_EQ(linesWith(end.errLines(), "out of inotify watches after 3 folders (user.max_inotify_watches = 3)").size(),
              1u)
        << end.err;
}

}  // namespace
}  // namespace e2e
