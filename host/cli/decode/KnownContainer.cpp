/*
 * Matches a path's extension against a small table, then tests the file's first 12 bytes with that
 * row's signature check, and asks FFmpeg for the demuxer only when both agree. A second check
 * judges a container after it has been opened, from its stream parameters alone.
 */
#include "host/cli/decode/KnownContainer.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/cli/decode/FileExtension.h"
#include "host/cli/decode/FileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kadrel {
namespace {

struct Known {
    std::string_view extensions[4];
    const char* demuxer;
    bool (*matches)(const std::uint8_t* head);  // the first 12 bytes
};

bool isWave(const std::uint8_t* h) {
    return (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0) && std::memcmp(h + 8, "WAVE", 4) == 0;
}

bool isAiff(const std::uint8_t* h) {
    return std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
}

bool isFlac(const std::uint8_t* h) { return std::memcmp(h, "fLaC", 4) == 0; }

constexpr Known kKnownContainers[] = {
    {{"wav", "wave", "bwf", "rf64"}, "wav", isWave},
    {{"aif", "aiff", "aifc", ""}, "aiff", isAiff},
    {{"flac", "fla", "", ""}, "flac", isFlac},
};

}  // namespace

const AVInputFormat* knownContainer(const std::string& path, const FileSource& source) {
    const std::string extension = lowerExtension(path);
    if (extension.empty()) return nullptr;
    for (const Known& known : kKnownContainers) {
        bool named = false;
        for (std::string_view e : known.extensions) named = named || (!e.empty() && e == extension);
        if (!named) continue;
        std::uint8_t head[12] = {};
        // A file under 12 bytes gives a short count, and a read error's -1 turns into a huge
        // unsigned value here, so neither equals 12. Giving up at once loses nothing, since no
        // extension stands in two rows.
        if (source.readAt(0, head, sizeof head) != sizeof head || !known.matches(head)) return nullptr;
        return av_find_input_format(known.demuxer);
    }
    return nullptr;
}

bool headerDescribesStreams(const AVFormatContext& container) {
    if (container.nb_streams != 1 || (container.ctx_flags & AVFMTCTX_NOHEADER) != 0) return false;
    const AVStream& stream = *container.streams[0];
    const AVCodecParameters& p = *stream.codecpar;
    // FLAC needs its own test: its compressed samples have no fixed width, so the bit count FFmpeg
    // gives for it is 0.
    const bool pcmOrFlac = av_get_exact_bits_per_sample(p.codec_id) > 0 || p.codec_id == AV_CODEC_ID_FLAC;
    return p.codec_type == AVMEDIA_TYPE_AUDIO && pcmOrFlac && p.ch_layout.nb_channels > 0 && p.sample_rate > 0 &&
           stream.duration != AV_NOPTS_VALUE && stream.duration > 0;
}

}  // namespace kadrel
