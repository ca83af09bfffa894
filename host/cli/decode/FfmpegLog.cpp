#include "host/cli/decode/FfmpegLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace kadrel {
namespace {

// Longest message kept. FFmpeg's error lines are short; a longer one is cut,
// which costs little since it only adds detail to a reason.
constexpr std::size_t kMaxMessage = 240;

std::atomic<bool> messagesShown{false};

struct Captured {
    std::string text;
    bool lineOpen = false;  // the last piece had no newline: the next one continues it
    std::uint64_t count = 0;
};

thread_local Captured captured;

void keep(const char* piece) {
    std::string& text = captured.text;
    if (!captured.lineOpen) {
        text.clear();
        ++captured.count;
    }
    for (const char* p = piece; *p != '\0' && text.size() < kMaxMessage; ++p) text.push_back(*p);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const std::size_t length = std::char_traits<char>::length(piece);
    captured.lineOpen = length > 0 && piece[length - 1] != '\n';
}

void onFfmpegMessage(void* source, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    if (messagesShown.load(std::memory_order_relaxed)) {
        va_list copy;
        va_copy(copy, args);
        av_log_default_callback(source, level, format, copy);
        va_end(copy);
    }
    char piece[kMaxMessage + 1];
    std::vsnprintf(piece, sizeof piece, format, args);
    keep(piece);
}

}  // namespace

void FfmpegLog::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(onFfmpegMessage);
    });
}

void FfmpegLog::setFfmpegMessagesShown(bool shown) {
    install();
    messagesShown.store(shown, std::memory_order_relaxed);
}

std::string FfmpegLog::lastMessage() { return captured.text; }

std::uint64_t FfmpegLog::messageCount() { return captured.count; }

void FfmpegLog::clear() { captured = Captured{}; }

}  // namespace kadrel
