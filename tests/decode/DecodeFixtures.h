// Helpers for the decoder tests: a private temporary folder per test, fixture
// files made with the WAV writer or the ffmpeg command, and decoding a whole
// file through a buffer fenced with guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/decode/AudioDecoder.h"
#include "tests/support/SyntheticAudio.h"

namespace decodetest {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kadrel-decode-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the ffmpeg command quietly with `arguments` and then the output file;
// false when it is missing or fails (for instance because this build of it
// lacks the encoder).
inline bool ffmpeg(const std::string& arguments, const std::string& output) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + shellQuoted(output) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Converts `input` with ffmpeg's output `options`.
inline bool runFfmpeg(const std::string& input, const std::string& options, const std::string& output) {
    return ffmpeg("-i " + shellQuoted(input) + " " + options, output);
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A drum loop as the interleaved sample bytes of a WAV file (16-bit
// little-endian, or unsigned 8-bit).
inline std::vector<std::uint8_t> loopBytes(unsigned sampleRate, unsigned channels, unsigned bits, double seconds) {
    testaudio::TrackShape shape;
    shape.sampleRate = sampleRate;
    shape.channels = channels;
    shape.seconds = seconds;
    const std::vector<float> loop = testaudio::drumLoop(shape);
    return bits == 8 ? testaudio::toPcm8(loop) : testaudio::toBytes(testaudio::toPcm16(loop));
}

// An MP3 of `wav` with a cover picture of noise large enough (well over 32 KB)
// that the MP3 frames start far into the file. False when ffmpeg cannot make it.
inline bool makeMp3WithCover(const TempFolder& folder, const std::string& wav, const std::string& output) {
    const std::string cover = folder.file("cover.png");
    if (!ffmpeg("-f lavfi -i color=c=gray:s=256x256,noise=alls=100:allf=u -frames:v 1 -c:v png -f image2", cover))
        return false;
    return ffmpeg(
        "-i " + shellQuoted(wav) + " -i " + shellQuoted(cover) +
            " -map 0:a -map 1:v -c:a libmp3lame -c:v copy -disposition:v attached_pic -id3v2_version 3 -f mp3",
        output);
}

struct Decoded {
    std::optional<std::string> openError;
    kadrel::PcmFormat format;
    std::vector<std::uint8_t> bytes;
    bool guardsIntact = true;
};

// Opens and reads the whole file `chunkFrames` frames at a time into a buffer
// with guard bytes on both sides, which must survive every read.
inline Decoded decodeAll(kadrel::AudioDecoder& decoder, const std::string& path, std::size_t chunkFrames = 1000) {
    constexpr std::size_t Guard = 64;
    constexpr std::uint8_t GuardValue = 0xA5;
    Decoded result;
    result.openError = decoder.open(path);
    if (result.openError) return result;
    result.format = decoder.format();
    const std::size_t chunkBytes = chunkFrames * result.format.blockAlign;
    std::vector<std::uint8_t> buffer(chunkBytes + 2 * Guard, GuardValue);
    for (;;) {
        const std::size_t frames = decoder.readFrames(buffer.data() + Guard, chunkFrames);
        for (std::size_t i = 0; i < Guard; ++i)
            if (buffer[i] != GuardValue || buffer[Guard + chunkBytes + i] != GuardValue) result.guardsIntact = false;
        if (frames == 0) break;
        EXPECT_LE(frames, chunkFrames);
        const auto* start = buffer.data() + Guard;
        result.bytes.insert(result.bytes.end(), start, start + frames * result.format.blockAlign);
    }
    return result;
}

inline Decoded decodeAll(const std::string& path, std::size_t chunkFrames = 1000) {
    kadrel::AudioDecoder decoder;
    return decodeAll(decoder, path, chunkFrames);
}

}  // namespace decodetest
