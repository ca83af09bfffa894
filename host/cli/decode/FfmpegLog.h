// Keeps FFmpeg quiet. The libraries report trouble through a process-wide log;
// left alone they print to the terminal, which would break the host's one-line
// messages. Once installed, messages below the error level are dropped, and
// error messages are kept per thread (the decoder turns the latest into the
// detail of its reason) instead of being printed.
//
// Thread rules: install() and setFfmpegMessagesShown() may be called from any
// thread at any time. The captured message and count belong to the calling
// thread, which is the thread that called into FFmpeg.
// Installed once per process ([any thread]); a fork keeps it installed.
#pragma once

#include <cstdint>
#include <string>

namespace kadrel {

class FfmpegLog {
public:
    // Routes FFmpeg's log through this class and sets its level to errors only.
    // Idempotent; every decoder calls it before touching FFmpeg.
    static void install();

    // When shown, FFmpeg's error messages also go to standard error in FFmpeg's
    // own form (for a host's verbose mode). Off by default.
    static void setFfmpegMessagesShown(bool shown);

    // The latest error message FFmpeg gave on this thread since clear(), without
    // its trailing newline; empty when there was none.
    static std::string lastMessage();

    // How many error messages FFmpeg gave on this thread since clear().
    static std::uint64_t messageCount();

    // Forgets this thread's captured message and count.
    static void clear();
};

}  // namespace kadrel
