// What a file's first bytes say about it, read directly rather than through
// FFmpeg, for the two questions FFmpeg leaves open:
// - a file FFmpeg cannot open at all may still plainly be a damaged audio file
//   (a WAV cut inside its header), which deserves "corrupt or truncated" rather
//   than "not an audio file";
// - FFmpeg reads a WAV whose data chunk claims more bytes than the file holds
//   up to the end of the file without saying so; the claimed size tells that
//   the file is truncated.
//
// [any thread]; nothing keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kadrel {

class PlainFile;

// The kind of audio container the file's signature announces ("wav", "aiff",
// "flac", "ogg", "mp3", "mp4", "matroska"), or empty when it announces none.
std::optional<std::string> signatureKind(const PlainFile& source);

// What a RIFF or RF64 WAVE file's own header says: its sample format (the fmt
// chunk; for WAVE_FORMAT_EXTENSIBLE the tag is the sub-format's) and where its
// data chunk starts and how many bytes that claims. An RF64 file's data size
// comes from its ds64 chunk. A data size of 0, or 0xFFFFFFFF in a RIFF file,
// is what writers of unfinished files use for "unknown": dataSize is then
// empty. Empty as a whole for other files and when there is no data chunk.
struct WavHeader {
    bool rf64 = false;
    bool hasFormat = false;       // a fmt chunk came before the data chunk
    std::uint16_t formatTag = 0;  // 1 integer PCM, 3 IEEE float, ...
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;     // bytes per frame
    std::uint16_t bitsPerSample = 0;  // bits each sample takes in the file
    std::uint16_t validBits = 0;      // bits of it that carry the sample (extensible), else bitsPerSample
    std::int64_t dataOffset = 0;
    std::optional<std::uint64_t> dataSize;
};
std::optional<WavHeader> readWavHeader(const PlainFile& source);

// The text tags of a RIFF WAVE file's LIST INFO chunk, before or after its data chunk,
// by the usual names: IART artist, INAM title, IPRD album, IGNR genre, IPRT or ITRK the
// track number. Each value is its bytes up to the first NUL. A LIST chunk larger than
// kLargestWavInfo is passed over. Nothing for other files. id3Chunk tells whether the
// file also has an ID3 chunk ("id3 " or "ID3 "), where a BPM tag would be.
struct WavInfoTags {
    std::string artist, title, album, genre, track;
    bool id3Chunk = false;
};
inline constexpr std::uint32_t kLargestWavInfo = 1u << 20;
WavInfoTags readWavInfoTags(const PlainFile& source);

}  // namespace kadrel
