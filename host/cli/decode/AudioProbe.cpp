/*
 * Settles whether a path is a track at the lowest cost that gives an answer. The extension is
 * looked up in two fixed lists, audio first, and a hit in either ends the matter without loading
 * FFmpeg. Only a path on neither list reaches the decoder library.
 */
#include "host/cli/decode/AudioProbe.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "host/cli/decode/DecoderLibraryLoader.h"

namespace kadrel {
namespace {

// Compared whole and exactly with what lowerExtension returns, so a new entry must be written like
// these: lower case, without the dot.
constexpr std::string_view kAudioExtensions[] = {
    "wav", "wave", "bwf", "w64",  "rf64", "flac", "fla",  "mp3",  "mp2", "mpa", "ogg", "oga", "opus", "spx",  "m4a",
    "m4b", "mp4",  "aac", "adts", "3gp",  "aif",  "aiff", "aifc", "caf", "au",  "snd", "wma", "asf",  "wv",   "ape",
    "mpc", "tta",  "tak", "mka",  "webm", "ac3",  "eac3", "dts",  "amr", "ra",  "dsf", "dff", "voc",  "alac", "oma"};

// A hit here rules a file out unopened: looksLikeAudio answers false for x.txt even if it holds
// audio.
constexpr std::string_view kOtherExtensions[] = {
    "jpg",  "jpeg", "png",  "gif", "bmp", "webp", "tif",  "tiff", "ico",     "heic", "svg",
    "txt",  "nfo",  "md",   "rtf", "pdf", "doc",  "docx", "cue",  "m3u",     "m3u8", "pls",
    "xspf", "log",  "lrc",  "srt", "sfv", "md5",  "sha1", "ffp",  "accurip", "par2", "db",
    "ini",  "cfg",  "json", "xml", "htm", "html", "url",  "zip",  "rar",     "7z",   "torrent"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], const std::string& extension) {
    return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}

}  // namespace

ExtensionKind classifyExtension(const std::string& path) {
    const std::string extension = lowerExtension(path);
    if (extension.empty()) return ExtensionKind::Unknown;
    if (listed(kAudioExtensions, extension)) return ExtensionKind::Audio;
    if (listed(kOtherExtensions, extension)) return ExtensionKind::NotAudio;
    return ExtensionKind::Unknown;
}

// Without the library the answer is false for every path, so a folder walk then finds only files
// with a listed audio extension.
bool probeForAudio(const std::string& path) {
    const DecoderLibrary* library = ffmpegDecoderLibrary();
    return library != nullptr && library->probeForAudio(path);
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
