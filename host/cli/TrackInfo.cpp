#include "host/cli/TrackInfo.h"

#include "host/cli/decode/FfmpegLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace kadrel {

namespace {

// The first tag of that name in the container's tags, else in an audio stream's
// (Ogg and Opus keep their comments on the stream).
std::string tagText(const AVFormatContext* format, const char* name) {
    if (const AVDictionaryEntry* e = av_dict_get(format->metadata, name, nullptr, 0)) return e->value;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (const AVDictionaryEntry* e = av_dict_get(format->streams[i]->metadata, name, nullptr, 0)) return e->value;
    return {};
}

}  // namespace

TrackInfo readTrackInfo(const std::string& path) {
    FfmpegLog::install();
    TrackInfo info;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return info;
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) avformat_find_stream_info(format, nullptr);
    info.artist = tagText(format, "artist");
    info.title = tagText(format, "title");
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        info.seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return info;
}

std::string displayName(const TrackInfo& info) {
    if (info.title.empty()) return {};
    if (info.artist.empty()) return info.title;
    return info.artist + " \u2013 " + info.title;
}

}  // namespace kadrel
