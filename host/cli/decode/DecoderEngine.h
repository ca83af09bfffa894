// What decodes one file for AudioDecoder, and what the FFmpeg-based decoder
// library hands the host.
//
// A decoder engine does the work behind AudioDecoder (see AudioDecoder.h for
// what every call promises): the plain WAV reader inside the host, or the
// FFmpeg decoder, which lives in a library of its own (libkadrel_ffmpeg.so,
// in the program's library folder) so that a run that needs no FFmpeg never loads it: the
// FFmpeg libraries and the hundred and more libraries they pull in cost some
// 40 ms of start-up, more than the whole work on a short WAV track.
//
// Threads: one engine is used by one thread at a time ([host thread]);
// separate engines may run on separate threads. The library's functions may be
// called from any thread.
// Loaded in the process that decodes ([main process] or [worker process]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kadrel {

// The PCM a decoder delivers.
struct PcmFormat {
    std::uint32_t sampleRate = 0;           // frames per second, > 0
    std::uint16_t channels = 0;             // 1 … 65535
    std::uint16_t bitsPerSample = 0;        // 8 or 16
    std::uint16_t blockAlign = 0;           // bytes per frame: channels × bitsPerSample / 8
                                            // (sampleRate × blockAlign fits in 32 bits)
    std::optional<double> durationSeconds;  // the file's declared length, when it has one
};

// A track's tags and declared length as the decoder library reads them: each tag's
// text as the file holds it, empty when the file has no such tag.
struct TrackTags {
    std::string artist;
    std::string title;
    std::string album;
    std::string genre;
    std::string track;  // the track number as written ("7", "07/12")
    std::optional<double> seconds;
    // The header carries a tag a BPM tag may be in (a TBPM, BPM or tmpo item; in a plain
    // WAV file, an ID3 chunk): only then is there a BPM tag for the tag reader to read,
    // so a file without one is never opened again for it.
    bool bpmTagSeen = false;
};

class DecoderEngine {
public:
    virtual ~DecoderEngine() = default;

    // Opens the file: empty on success, else the reason. A failed open leaves
    // the engine closed.
    virtual std::optional<std::string> open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual const PcmFormat& format() const = 0;
    virtual std::size_t readFrames(std::uint8_t* buffer, std::size_t maxFrames) = 0;
    virtual std::uint64_t framesDelivered() const = 0;
    virtual bool atEnd() const = 0;
    virtual const std::optional<std::string>& error() const = 0;
    virtual void stopReading() = 0;
    virtual std::uint64_t damagedPackets() const = 0;
    virtual bool truncated() const = 0;
    virtual std::string damageReport() const = 0;
    virtual std::string containerName() const = 0;
    virtual std::string codecName() const = 0;
    // The open file's tags, from its header (nothing is decoded: FFmpeg gave them when
    // the file was opened, a WAV file's INFO chunk is read for them), with the declared
    // length; all empty when not open.
    virtual TrackTags tags() const = 0;
};

// What the FFmpeg decoder library exports, under the C name
// KadrelDecoderLibrary (a function returning a pointer to one of these).
struct DecoderLibrary {
    // Set to kDecoderLibraryVersion by the library; a host refuses any other.
    int version;
    // A new, closed FFmpeg decoder; the caller deletes it.
    DecoderEngine* (*createDecoder)();
    // True when FFmpeg recognises the file's content and finds an audio
    // stream in its header (see AudioProbe.h).
    bool (*probeForAudio)(const std::string& path);
};

// Changes whenever DecoderLibrary or DecoderEngine change shape.
constexpr int kDecoderLibraryVersion = 3;

inline constexpr const char* kDecoderLibraryEntryName = "KadrelDecoderLibrary";
inline constexpr const char* kDecoderLibraryFileName = "libkadrel_ffmpeg.so";

}  // namespace kadrel
