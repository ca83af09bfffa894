// What a file's first bytes say about it, read directly rather than through
// FFmpeg, for the two questions FFmpeg leaves open:
// - a file FFmpeg cannot open at all may still plainly be a damaged audio file
//   (a WAV cut inside its header), which deserves "corrupt or truncated" rather
//   than "not an audio file";
// - FFmpeg reads a WAV whose data chunk claims more bytes than the file holds
//   up to the end of the file without saying so; the claimed size tells that
//   the file is truncated.
//
// Host thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kadrel {

class FileSource;

// The kind of audio container the file's signature announces ("wav", "aiff",
// "flac", "ogg", "mp3", "mp4", "matroska"), or empty when it announces none.
std::optional<std::string> signatureKind(const FileSource& source);

// The data chunk of a RIFF WAVE file: where its bytes start and how many the
// header claims. Empty for other files, when there is no data chunk, and for
// the sizes 0 and 0xFFFFFFFF, which writers of unfinished files use for
// "unknown".
struct WavDataChunk {
    std::int64_t offset = 0;
    std::uint32_t size = 0;
};
std::optional<WavDataChunk> findWavDataChunk(const FileSource& source);

}  // namespace kadrel
