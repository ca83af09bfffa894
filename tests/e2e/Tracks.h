// Test tracks for whole-program tests: drum loops and noise as WAV files, other
// containers made from them with the ffmpeg program, and raw bytes for damaged files.
// Every maker throws std::runtime_error when it cannot write its file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

struct LoopShape {
    double bpm = 120.0;
    double seconds = 10.0;
    unsigned sampleRate = 44100;
    unsigned channels = 2;
    unsigned bits = 16;  // 8 or 16
};

// A drum loop (kick on the beat, hi-hat between) as a PCM WAV file.
void writeDrumLoop(const fs::path& path, const LoopShape& shape = {});
// A known lock-on: a kick and bass on every beat at `beatBpm` under noise clicks at
// `pulseBpm` of weight `pulseWeight` (0.3: the clicks win, so 90 under 120 reads as 120
// with 90 as the competing tempo), as a 16-bit stereo WAV file at 44.1 kHz.
void writeLockOn(const fs::path& path, double beatBpm, double pulseBpm, double pulseWeight, double seconds);
// White noise, which has no tempo, as a 16-bit WAV file.
void writeNoise(const fs::path& path, double seconds, unsigned sampleRate = 22050, unsigned channels = 1);

// Converts `from` into `to` with ffmpeg; the container and codec follow from the
// extension of `to`. `options` go before the output name (e.g. "-metadata", "TBPM=99").
void convert(const fs::path& from, const fs::path& to, const std::vector<std::string>& options = {});

void writeBytes(const fs::path& path, const std::string& bytes);
std::string readBytes(const fs::path& path);

// Sets the file's modification time `seconds` from now (negative: in the past).
void setModifiedFromNow(const fs::path& path, long seconds);

}  // namespace e2e
