// How long a batch keeps tracks pending while another program holds the library's write
// lock (a long import, a sqlite3 shell). A track whose writes met the lock is handed out
// again rather than failed, until the lock has been seen held for `patience`: the wait
// starts with the first such track and ends as soon as any track reaches the library.
// [main process]
#pragma once

#include <chrono>
#include <optional>

namespace kadrel {

class LockWait {
public:
    using Clock = std::chrono::steady_clock;

    explicit LockWait(std::chrono::seconds patience) : patience_(patience) {}

    // A track came back locked at `now`: true while it stays pending (hand it out again),
    // false once the batch has waited its patience out.
    bool keepWaiting(Clock::time_point now) {
        if (!since_) since_ = now;
        return now - *since_ < patience_;
    }
    // A track reached the library: whatever held it has let go.
    void reached() { since_.reset(); }
    // Whether the batch is waiting (a track came back locked, none reached it since).
    bool waiting() const { return since_.has_value(); }

private:
    std::chrono::seconds patience_;
    std::optional<Clock::time_point> since_;
};

}  // namespace kadrel
