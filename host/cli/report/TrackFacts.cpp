#include "host/cli/report/TrackFacts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "host/cli/decode/FfmpegLog.h"

namespace kadrel::report {

namespace {

// A tag of the container, else of its first audio stream (Ogg and Opus keep their
// comments on the stream). Empty and whitespace-only values count as absent.
std::optional<std::string> tagOf(const AVFormatContext* format, int audio, const char* name) {
    const AVDictionary* sources[2] = {format->metadata, audio >= 0 ? format->streams[audio]->metadata : nullptr};
    for (const AVDictionary* d : sources) {
        if (d == nullptr) continue;
        const AVDictionaryEntry* e = av_dict_get(d, name, nullptr, 0);
        if (e == nullptr || e->value == nullptr) continue;
        std::string v = e->value;
        if (v.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        return v;
    }
    return std::nullopt;
}

}  // namespace

TrackFacts readTrackFacts(const std::string& path) {
    FfmpegLog::install();
    TrackFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return facts;
    // The stream information gives the length of files whose header does not.
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        facts.artist = tagOf(format, audio, "artist");
        facts.title = tagOf(format, audio, "title");
        if (audio >= 0) {
            const AVStream* s = format->streams[audio];
            if (s->duration != AV_NOPTS_VALUE && s->duration > 0) facts.duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
        }
        if (!facts.duration && format->duration != AV_NOPTS_VALUE && format->duration > 0)
            facts.duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&format);
    return facts;
}

}  // namespace kadrel::report
