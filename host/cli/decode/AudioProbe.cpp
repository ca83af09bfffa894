#include "host/cli/decode/AudioProbe.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "host/cli/decode/FfmpegLog.h"
#include "host/cli/decode/FileSource.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace kadrel {
namespace {

constexpr std::string_view AudioExtensions[] = {
    "wav",  "wave", "bwf", "w64",  "rf64", "flac", "fla", "mp3",  "mp2", "mpa", "ogg", "oga",
    "opus", "spx",  "m4a", "m4b",  "mp4",  "aac",  "adts", "3gp", "aif", "aiff", "aifc", "caf",
    "au",   "snd",  "wma", "asf",  "wv",   "ape",  "mpc", "tta",  "tak", "mka", "webm", "ac3",
    "eac3", "dts",  "amr", "ra",   "dsf",  "dff",  "voc", "alac", "oma"};

constexpr std::string_view OtherExtensions[] = {
    "jpg", "jpeg", "png", "gif",  "bmp",   "webp", "tif",  "tiff", "ico",  "heic", "svg",
    "txt", "nfo",  "md",  "rtf",  "pdf",   "doc",  "docx", "cue",  "m3u",  "m3u8", "pls",
    "xspf", "log", "lrc", "srt",  "sfv",   "md5",  "sha1", "ffp",  "accurip", "par2", "db",
    "ini", "cfg",  "json", "xml", "htm",   "html", "url",  "zip",  "rar",  "7z",   "torrent"};

// Limits on the header read: small, because only the stream list is wanted.
constexpr std::int64_t HeaderProbeSize = 256 * 1024;
constexpr std::int64_t HeaderAnalyzeMicroseconds = 500 * 1000;

template <std::size_t N>
bool listed(const std::string_view (&list)[N], const std::string& extension) {
    return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}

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
    container->probesize = HeaderProbeSize;
    container->max_analyze_duration = HeaderAnalyzeMicroseconds;
    if (avformat_open_input(&container, "", format, nullptr) < 0) return false;
    bool audio = hasAudioStream(*container);
    // Formats without a header (MPEG streams, for one) list their streams only
    // once packets have been read.
    if (!audio && (container->ctx_flags & AVFMTCTX_NOHEADER) != 0 &&
        avformat_find_stream_info(container, nullptr) >= 0)
        audio = hasAudioStream(*container);
    avformat_close_input(&container);
    return audio;
}

}  // namespace

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == path.size()) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

ExtensionKind classifyExtension(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension.empty()) return ExtensionKind::Unknown;
    if (listed(AudioExtensions, extension)) return ExtensionKind::Audio;
    if (listed(OtherExtensions, extension)) return ExtensionKind::NotAudio;
    return ExtensionKind::Unknown;
}

bool probeForAudio(const std::string& path) {
    FfmpegLog::install();
    FileSource source;
    if (source.open(path)) return false;
    const AVInputFormat* format = matchContent(source);
    return format != nullptr && headerDeclaresAudio(source, format);
}

bool looksLikeAudio(const std::string& path) {
    switch (classifyExtension(path)) {
    case ExtensionKind::Audio: return true;
    case ExtensionKind::NotAudio: return false;
    case ExtensionKind::Unknown: break;
    }
    return probeForAudio(path);
}

}  // namespace kadrel
