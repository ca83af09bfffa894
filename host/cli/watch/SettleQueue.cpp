/*
 * Keeps one due time for each path and hands out the paths whose time has come. The map is sorted
 * by path, not by time, so finding what is due means looking through it, while moved() uses the
 * order to reach a folder's entries directly.
 */
#include "host/cli/watch/SettleQueue.h"

#include "host/cli/library/ItemKeys.h"

#include <algorithm>
#include <utility>

namespace kadrel {

std::vector<std::string> SettleQueue::takeDue(Clock::time_point now) {
    std::vector<std::string> due;
    for (auto at = due_.begin(); at != due_.end();) {
        if (at->second <= now) {
            due.push_back(at->first);
            at = due_.erase(at);
        } else {
            ++at;
        }
    }
    return due;
}

void SettleQueue::moved(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, Clock::time_point>> renamed;
    for (auto at = due_.lower_bound(from); at != due_.end() && at->first.starts_with(from);) {
        if (!isUnder(at->first, from)) {  // "/music/ab" begins like "/music/a" but is not in it
            ++at;
            continue;
        }
        // From "/m/a" to "/m/b", "/m/a/x.mp3" becomes "/m/b/x.mp3" and keeps its due time.
        renamed.emplace_back(to + at->first.substr(from.size()), at->second);
        at = due_.erase(at);
    }
    // Put back only after the walk, as a new name may sort into the range being walked.
    for (auto& [path, when] : renamed) due_[path] = when;
}

std::optional<SettleQueue::Clock::time_point> SettleQueue::next() const {
    if (due_.empty()) return std::nullopt;
    return std::min_element(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->second;
}

}  // namespace kadrel
