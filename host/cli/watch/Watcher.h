// The loop of `kadrel watch`: folders watched with inotify (InotifyTree.h), writes
// settled (SettleQueue.h), files measured by acquire runs (MeasureRun.h), moves inside
// the tree given to the items (Relocation.h), files gone reported missing, and every
// event printed (EventLines.h).
//
// - At start every folder is watched first and then scanned, as acquire would (only
//   what is new or changed is measured), so that no file slips between the two; a
//   new folder (made, or moved in from outside) likewise.
// - A move inside the tree pairs IN_MOVED_FROM with IN_MOVED_TO by cookie; a "from"
//   without its "to" within kMovePairWait was a move out of the tree.
// - Lost events (IN_Q_OVERFLOW) and a lack of watches (fs.inotify.max_user_watches) are
//   said once, with the limit and how to raise it; the tree is scanned again, and
//   without enough watches it is scanned at an interval from then on.
// - Idle, the loop sleeps in poll() with no timeout: nothing is polled.
// - SIGINT or SIGTERM ends the loop: a run under way is stopped (it keeps what it
//   stored) and waited for.
// [main process]
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/files/IgnoreRules.h"
#include "host/cli/library/Library.h"
#include "host/cli/watch/EventLines.h"
#include "host/cli/watch/InotifyTree.h"
#include "host/cli/watch/MeasureRun.h"
#include "host/cli/watch/SettleQueue.h"

namespace kadrel {

struct WatchSettings {
    std::vector<std::string> roots;  // absolute real paths of folders
    double settleSeconds = 2.0;
    double rescanSeconds = 600;  // the interval of scans once watches ran out
    unsigned jobs = 0;
    bool json = false;
    std::optional<TempoRange> range;
};

class Watcher {
public:
    explicit Watcher(WatchSettings settings);
    // Runs until SIGINT or SIGTERM; the exit status (0). Call catchInterrupts() first.
    int run();

private:
    using Clock = SettleQueue::Clock;
    struct MovedOut {
        std::string path;
        bool folder;
        Clock::time_point until;
    };

    void watchRoots();
    void handle(const TreeEvent& e, Clock::time_point now);
    void created(const TreeEvent& e, Clock::time_point now);
    void movedTo(const TreeEvent& e, Clock::time_point now);
    void moveInside(const std::string& from, const std::string& to, bool folder, Clock::time_point now);
    void gone(const std::string& path, bool folder);
    void lostEvents();
    void watchesRanOut();
    void expireMoves(Clock::time_point now);
    void startRunIfDue(Clock::time_point now);
    void takeResults();
    int timeoutMs(Clock::time_point now) const;
    bool isTrack(const std::string& path);
    const std::string* rootOf(const std::string& path) const;
    Library& library();

    WatchSettings settings_;
    InotifyTree tree_;
    SettleQueue settle_;
    IgnoreRules ignore_;
    EventLines lines_;
    std::unique_ptr<MeasureRun> run_;
    std::unique_ptr<Library> library_;  // open while one batch of events is handled
    std::vector<std::string> scans_;    // folders to scan in the next run
    std::map<std::uint32_t, MovedOut> movedFrom_;
    bool ready_ = false;      // the first scan is done
    bool exhausted_ = false;  // watches ran out: scans at an interval
    bool overflowSaid_ = false;
    Clock::time_point nextRescan_{};
};

}  // namespace kadrel
