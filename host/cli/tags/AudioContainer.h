// Tells which container a file's bytes are, so that the tag code opens it with the
// reader that really fits it. The choice is made from the content, not the name: a
// WAV file opened as MP3 can look valid (PCM data may contain an MPEG frame sync),
// and tagging it as MP3 would prepend an ID3v2 tag to a RIFF file.
// [any thread]; nothing keeps state.
#pragma once

#include <string_view>

namespace TagLib {
class IOStream;
}

namespace kadrel {

enum class AudioContainer {
    Unknown,  // nothing we recognise
    Mpeg,     // MPEG audio (MP3, MP2), optionally behind an ID3v2 tag
    Flac,     // native FLAC, optionally behind an ID3v2 tag
    OggVorbis,
    OggOpus,
    Mp4,   // ISO base media (M4A, M4B, MP4): starts with an `ftyp` box
    Wav,   // RIFF WAVE
    Aiff,  // AIFF or AIFF-C
    // Recognised, but carrying no BPM tag that we write:
    AdtsAac,   // raw AAC in ADTS frames
    OggOther,  // Ogg with another codec (Ogg FLAC, Speex, Theora ...)
    Asf,       // WMA / ASF
    Ape,       // Monkey's Audio
    WavPack,
    Musepack,
    Rf64,  // 64-bit RIFF WAVE
    Caf,   // Core Audio Format
};

// A short name for messages ("MP3", "Ogg Vorbis", "raw AAC (ADTS)").
const char* containerName(AudioContainer kind);

// True for the containers whose BPM tag we read and write (for WAV and AIFF only
// when the file carries an ID3v2 tag, which the tag code checks).
bool containerTakesBpmTag(AudioContainer kind);

// Looks at the start of `stream` (skipping a leading ID3v2 tag) and names the
// container. `extension` (lower or upper case, without the dot) is used only when
// the content is not conclusive: an MPEG stream with junk before its first frame
// is taken as MPEG when the file is named .mp3, .mp2 or .mpga.
// Leaves the stream position unspecified.
AudioContainer sniffContainer(TagLib::IOStream& stream, std::string_view extension);

}  // namespace kadrel
