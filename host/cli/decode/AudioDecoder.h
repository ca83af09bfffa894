// AudioDecoder: turns an audio file into the PCM the tempo filter accepts.
//
// Any file FFmpeg can read (WAV, FLAC, MP3, Ogg Vorbis, Opus, AAC/M4A, AIFF …)
// is decoded, one stream at a time, from its best audio stream. The output is
// the file's own PCM when that is unsigned 8-bit or signed 16-bit integer PCM;
// everything else becomes signed 16-bit. The sample rate and the channel count
// are the file's own: nothing is resampled or mixed down, except that a later
// part of a chained file (Ogg, MP3) whose rate or channels differ from the
// first part's is converted to the first part's, so the stream keeps one
// format. Planar audio is interleaved.
//
// Output layout: whole interleaved frames, `blockAlign` bytes each, channel 0
// first. 8-bit samples are unsigned, centred on 128 (as in WAV files); 16-bit
// samples are signed little-endian.
//
// Errors: the decoder throws nothing. open() returns the reason it failed as
// one line in plain words, lower case and without the path, so that a host
// can print "<path>: <reason>". The reasons a user can meet:
//   "no such file", "permission denied: the file is not readable",
//   "is a directory", "not a regular file", "the file is empty",
//   "not an audio file (unknown format)", "corrupt or truncated <format> data",
//   "no audio stream", "unsupported codec (<codec>)",
//   "the <codec> decoder cannot decode this stream",
//   "the audio stream has no channels", "the audio stream has a sample rate of 0",
//   "the audio stream has <n> channels, more than 65535",
//   "the audio stream's sample rate of <n> Hz is too high" (bytes per second
//   beyond 32 bits),
//   "no audio could be decoded: …", "cannot read the file: …".
// Where FFmpeg said why, its message follows in parentheses. open() decodes
// the first piece of audio, so a file that yields no audio at all fails there.
//
// Damage met later is not fatal: a packet FFmpeg cannot decode is skipped and
// counted, and a file that ends before its declared length counts as
// truncated; damaged() and damageReport() say so once reading has ended. A
// failure that stops decoding (a read error from the disk) ends the stream and
// is kept in error().
//
// Plain 8- and 16-bit PCM WAV files are read directly (WavPcmReader.h); every
// other file goes to FFmpeg, whose libraries are loaded the first time a file
// needs them. When they cannot be loaded, open() says so:
// "cannot decode this file: <why the FFmpeg decoder library cannot be loaded>".
//
// Memory: the file is streamed; the decoder holds one packet, one decoded
// frame and, for converted audio, one conversion buffer, all reused.
//
// Threads: one decoder is used by one thread at a time ([host thread]);
// separate decoders may run on separate threads.
// Opened in the [main process] (analyze, listing) or a [worker process] (acquire);
// while a track plays its reads run on the graph's [streaming thread]. A decoder is
// never carried across a fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/cli/decode/DecoderEngine.h"

namespace kadrel {

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;

    // Opens `path`, finds its best audio stream, opens the decoder and decodes
    // the first piece of audio. Empty on success, else the reason (see above).
    // A decoder that was open is closed first.
    std::optional<std::string> open(const std::string& path);

    // Releases the file and every FFmpeg object; the decoder can be opened again.
    void close();

    bool isOpen() const;

    // The output format; meaningful once open() has succeeded.
    const PcmFormat& format() const;

    // Copies up to `maxFrames` whole frames into `buffer`, which must hold
    // maxFrames × blockAlign bytes. Returns the frames written: fewer than asked
    // only at the end of the stream, 0 once it has ended (or when not open).
    std::size_t readFrames(std::uint8_t* buffer, std::size_t maxFrames);

    // Frames handed out by readFrames since open().
    std::uint64_t framesDelivered() const;

    // True once readFrames has reached the end of the stream (or stopped on a failure).
    bool atEnd() const;

    // Why decoding stopped before the end of the file, if it did (a read error).
    const std::optional<std::string>& error() const;

    // After open() failed: whether the file was the cause (it could not be read, or
    // holds no audio a decoder takes), as opposed to a decoder library that could not be
    // loaded or memory that ran out, which say nothing of the file.
    bool openFailedOnTheFile() const;

    // The reader wants no more audio: the stream counts as ended where it is, and
    // readFrames gives nothing further. Damage in the part not read stays unknown,
    // except a WAV whose size alone shows it shorter than it declares, which counts
    // as truncated.
    void stopReading();

    // Damage seen so far: packets skipped or concealed by the decoder, and, once
    // the end has been reached, a file shorter than it declares.
    bool damaged() const;
    std::uint64_t damagedPackets() const;
    bool truncated() const;

    // Empty when undamaged; else one line, e.g. "3 damaged packets skipped (…)"
    // or "truncated: the audio ends at 1.20 s of a declared 10.00 s".
    std::string damageReport() const;

    // FFmpeg's names of the container format and the codec ("wav", "flac" …),
    // for display (the same for a WAV read directly); empty when not open.
    std::string containerName() const;
    std::string codecName() const;
    // The open file's tags and declared length (DecoderEngine::tags); empty when not open.
    TrackTags tags() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kadrel
