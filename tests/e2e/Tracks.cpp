/*
 * Makes the input files for the end-to-end tests. Audio is computed as interleaved float samples,
 * turned into PCM bytes and written as WAV; other formats come from running ffmpeg on an existing
 * file. The noise generators start from fixed seeds, so the same arguments give the same samples
 * on every run. Failures surface as std::runtime_error, so a test does not go on with a missing
 * input.
 */
#include "tests/e2e/Tracks.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "tests/e2e/ProgramRun.h"
#include "tests/support/SyntheticAudio.h"

// POSIX leaves this declaration to the program; inside e2e it would name a different variable.
extern char** environ;

namespace e2e {

void writeDrumLoop(const fs::path& path, const LoopShape& shape) {
    testaudio::TrackShape s;
    s.bpm = shape.bpm;
    s.seconds = shape.seconds;
    s.sampleRate = shape.sampleRate;
    s.channels = shape.channels;
    const std::vector<float> audio = testaudio::drumLoop(s);
    const std::vector<std::uint8_t> data =
        shape.bits == 8 ? testaudio::toPcm8(audio) : testaudio::toBytes(testaudio::toPcm16(audio));
    if (!testaudio::writeWav(path.string(), data, shape.sampleRate, shape.channels, shape.bits))
        throw std::runtime_error("cannot write " + path.string());
}

void writeLockOn(const fs::path& path, double beatBpm, double pulseBpm, double pulseWeight, double seconds) {
    constexpr unsigned kRate = 44100;
    const double pi = 3.14159265358979323846, beat = 60 / beatBpm, pulse = 60 / pulseBpm;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> audio(frames * 2);
    std::uint32_t seed = 77u;
    for (std::size_t n = 0; n < frames; ++n) {
        // p and q are the seconds since the last beat and the last pulse. At 90 and 120 BPM the
        // periods are 0.667 s and 0.5 s, so the two coincide every 2 s.
        const double t = static_cast<double>(n) / kRate, p = std::fmod(t, beat), q = std::fmod(t, pulse);
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of seed, divided by 2^23 and less 1, give a value from -1 up to just
        // under 1.
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        const double kick = 0.55 * std::sin(2 * pi * (50 + 100 * std::exp(-30 * p)) * p) * std::exp(-25 * p);
        const double click = pulseWeight * noise * std::exp(-40 * q);
        // The sine runs on t, not p, so its phase carries across beats; the 1 - exp factor
        // restarts it from zero on each beat.
        const double bass = 0.3 * std::sin(2 * pi * 55 * t) * (1 - std::exp(-60 * p)) * std::exp(-3 * p);
        audio[2 * n] = audio[2 * n + 1] = static_cast<float>(kick + click + bass);
    }
    if (!testaudio::writeWav(path.string(), testaudio::toBytes(testaudio::toPcm16(audio)), kRate, 2, 16))
        throw std::runtime_error("cannot write " + path.string());
}

void writeNoise(const fs::path& path, double seconds, unsigned sampleRate, unsigned channels) {
    // Truncating to whole frames before multiplying by channels keeps the last frame complete.
    std::vector<float> audio(static_cast<std::size_t>(seconds * sampleRate) * channels);
    std::uint32_t seed = 4242u;
    for (float& v : audio) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5f * static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    if (!testaudio::writeWav(path.string(), testaudio::toBytes(testaudio::toPcm16(audio)), sampleRate, channels, 16))
        throw std::runtime_error("cannot write " + path.string());
}

void convert(const fs::path& from, const fs::path& to, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from.string()};
    // Placed after the input, the options apply to the output file.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(to.string());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const RunResult r = runProgram(argv, env);
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg could not make " + to.string() + ": " + r.describe());
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since it leaves the stream in a failed state.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string readBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void setModifiedFromNow(const fs::path& path, long seconds) {
    // Sets the access time as well, in whole seconds.
    const timespec times[2] = {{std::time(nullptr) + seconds, 0}, {std::time(nullptr) + seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + path.string());
}

}  // namespace e2e
