// A one-line progress bar for a terminal: count, bar, ETA and the current file.
// Lines printed through `line` appear above the bar. Does nothing visible when
// the output is not a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace kadrel {

class Progress {
public:
    Progress(std::size_t total, bool enabled);
    ~Progress();

    void setCurrent(const std::string& path);
    void advance();                        // one more track finished
    void line(std::FILE* out, const std::string& text);  // prints text on its own line
    void finish();                         // removes the bar

private:
    void draw();
    void clear();

    std::size_t total_;
    std::size_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    std::string current_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

// "1:02:03", "4:05" or "12s".
std::string formatDuration(double seconds);

}  // namespace kadrel
