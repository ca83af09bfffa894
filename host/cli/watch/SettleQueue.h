// When a file that is being written is ready to be measured: once its last write has
// been quiet for the settle delay, or at once when its writer closed it or it was
// renamed into place. A file is measured once per quiet spell, however many writes
// came before. [main process]
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kadrel {

class SettleQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SettleQueue(Clock::duration settle) : settle_(settle) {}

    // A write: the file is due once it has been quiet for the settle delay.
    void wrote(const std::string& path, Clock::time_point now) { due_[path] = now + settle_; }
    // Written to its end (closed after writing, or renamed into place): due now.
    void ended(const std::string& path, Clock::time_point now) { due_[path] = now; }
    // Gone, or moved away: nothing to measure.
    void forget(const std::string& path) { due_.erase(path); }
    // A folder moved inside the tree: what waits under `from` waits under `to`.
    void moved(const std::string& from, const std::string& to);

    // The files due by `now`, taken out of the queue.
    std::vector<std::string> takeDue(Clock::time_point now);
    // When the next file falls due; empty when none waits.
    std::optional<Clock::time_point> next() const;

private:
    Clock::duration settle_;
    std::map<std::string, Clock::time_point> due_;
};

}  // namespace kadrel
