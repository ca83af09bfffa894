// The FFmpeg decoder library: what the host reaches through DecoderLibrary.
#include <string>

#include "host/cli/decode/DecoderEngine.h"
#include "host/cli/decode/FfmpegDecoder.h"
#include "host/cli/decode/FfmpegLog.h"
#include "host/cli/decode/FileSource.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace kadrel {
namespace {

// Limits on the header read: small, because only the stream list is wanted.
constexpr std::int64_t kHeaderProbeSize = 256 * 1024;
constexpr std::int64_t kHeaderAnalyzeMicroseconds = 500 * 1000;

// FFmpeg's content probe: it reads as far as it needs (past a large ID3 tag
// with embedded cover art, say), which for most files is a few kilobytes.
// The name is withheld so that only the bytes count.
const AVInputFormat* matchContent(const FileSource& source) {
    const AVInputFormat* format = nullptr;
    const int score = av_probe_input_buffer2(source.io(), &format, "", nullptr, 0, 0);
    return score >= AVPROBE_SCORE_RETRY ? format : nullptr;
}

bool hasAudioStream(const AVFormatContext& container) {
    for (unsigned i = 0; i < container.nb_streams; ++i)
        if (container.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    return false;
}

bool headerDeclaresAudio(FileSource& source, const AVInputFormat* format) {
    AVFormatContext* container = avformat_alloc_context();
    if (container == nullptr) return false;
    if (!source.attachTo(*container)) {
        avformat_free_context(container);
        return false;
    }
    container->probesize = kHeaderProbeSize;
    container->max_analyze_duration = kHeaderAnalyzeMicroseconds;
    if (avformat_open_input(&container, "", format, nullptr) < 0) return false;
    bool audio = hasAudioStream(*container);
    // Formats without a header (MPEG streams, for one) list their streams only
    // once packets have been read.
    if (!audio && (container->ctx_flags & AVFMTCTX_NOHEADER) != 0 && avformat_find_stream_info(container, nullptr) >= 0)
        audio = hasAudioStream(*container);
    avformat_close_input(&container);
    return audio;
}

bool probeForAudio(const std::string& path) {
    FfmpegLog::install();
    FileSource source;
    if (source.open(path)) return false;
    const AVInputFormat* format = matchContent(source);
    return format != nullptr && headerDeclaresAudio(source, format);
}

DecoderEngine* createDecoder() { return new FfmpegDecoder(); }

constexpr DecoderLibrary kLibrary{kDecoderLibraryVersion, createDecoder, probeForAudio};

}  // namespace
}  // namespace kadrel

extern "C" __attribute__((visibility("default"))) const kadrel::DecoderLibrary* KadrelDecoderLibrary() {
    return &kadrel::kLibrary;
}
