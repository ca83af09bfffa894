// A one-line progress bar on standard error: count, bar, ETA and the current file.
// It is drawn only when standard error is a terminal, so standard output can go to a
// file or a pipe while the user still sees the progress. Lines printed through `line`
// appear above the bar, made printable (see TerminalText.h).
// [main process], on the thread that runs the batch; not used in a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace kadrel {

class Progress {
public:
    // `enabled` false: no bar, `line` just prints.
    Progress(std::size_t total, bool enabled);
    ~Progress();

    // Whether a bar belongs on this process's standard error.
    static bool wanted();

    void setCurrent(const std::string& path);
    void advance();  // one more track finished
    // Prints text on its own line, made printable; `raw` text (JSON, which escapes
    // itself) is printed as it is.
    void line(std::FILE* out, const std::string& text, bool raw = false);
    void finish();  // removes the bar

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
