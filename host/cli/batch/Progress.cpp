/*
 * Keeps one status line current on standard error while other output passes above it. Changes to
 * the count or the current file go through draw(), which limits how often it repaints. The drawn_
 * flag records whether a bar is on screen: line() removes the bar, prints and draws again, so text
 * does not run into it. Once finish() has run, which the destructor also sees to, no bar comes
 * back.
 */
#include "host/cli/batch/Progress.h"

#include "host/cli/output/TerminalText.h"

#include <sys/ioctl.h>
#include <algorithm>
#include <unistd.h>

namespace kadrel {

std::string formatDuration(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounds before the unit is chosen, so 59.6 seconds becomes "1:00" and not "60s".
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lds", s);
    return buf;
}

Progress::Progress(std::size_t total, bool enabled) : total_(total), enabled_(enabled) {}

Progress::~Progress() { finish(); }

bool Progress::wanted() { return ::isatty(STDERR_FILENO) == 1; }

void Progress::setCurrent(const std::string& path) {
    current_ = path;
    draw();
}

void Progress::advance() {
    ++done_;
    draw();
}

void Progress::line(std::FILE* out, const std::string& text, bool raw) {
    clear();
    std::fflush(out == stdout ? stderr : stdout);  // keep the two streams in order
    std::fputs(raw ? text.c_str() : printable(text).c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
    draw();
}

void Progress::finish() {
    clear();
    enabled_ = false;
}

void Progress::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void Progress::draw() {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Repaints at most every 100 ms, with two exceptions: a bar just cleared by line() returns at
    // once, and the final count is not held back.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && done_ < total_) return;
    lastDraw_ = now;
    winsize ws{};
    int width = (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Uses the mean time per finished track: 10 of 40 done in 20 s gives 2 s each, so 30 left make
    // "1:00". done_ must not pass total_, as the subtraction is unsigned.
    std::string eta =
        done_ > 0 ? formatDuration(elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_)) : "?";
    char head[96];
    std::snprintf(head, sizeof head, "%zu/%zu ", done_, total_);
    constexpr std::size_t kBarWidth = 20;
    // Integer division rounds down: 7 of 30 fills 20 * 7 / 30 = 4 cells. An empty batch shows a
    // full bar instead of dividing by zero.
    const std::size_t filled = total_ ? std::min(kBarWidth, kBarWidth * done_ / total_) : kBarWidth;
    std::string bar(kBarWidth + 3, '-');
    bar.front() = '[';
    bar.replace(1, filled, filled, '#');
    bar[kBarWidth + 1] = ']';
    bar.back() = ' ';
    std::string text = head;
    text.append(bar).append("ETA ").append(eta).append("  ");
    // One column stays free so the line does not wrap, since clear() erases a single row. At 80
    // columns, 38 characters of text leave 41 for the path.
    const int room = width - 1 - static_cast<int>(text.size());
    // The current file, cut at the front to fit the line.
    if (room >= 4) text += lastColumns(printable(current_), static_cast<std::size_t>(room));
    std::fflush(stdout);
    std::fputs("\r\033[K", stderr);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace kadrel
