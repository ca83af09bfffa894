// Synthetic test audio: click tracks and drum loops with a known tempo, as
// interleaved 16-bit or unsigned 8-bit PCM, and a minimal WAV writer. Header-only
// so any test folder can use it; deterministic (fixed-seed noise).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testaudio {

struct TrackShape {
    double bpm = 120.0;
    double seconds = 10.0;
    unsigned sampleRate = 44100;
    unsigned channels = 2;
    double clickMs = 12.0;       // length of each click's decaying noise burst
    double amplitude = 0.7;      // peak of a click, full scale 1.0
    double offsetSeconds = 0.0;  // time of the first click
};

// A steady pulse: each beat a burst of white noise that decays exponentially,
// the same on every channel. Returns frames × channels interleaved samples in [-1, 1].
inline std::vector<float> clickTrack(const TrackShape& s) {
    const std::size_t frames = static_cast<std::size_t>(s.seconds * s.sampleRate);
    std::vector<float> out(frames * s.channels, 0.0f);
    const double period = 60.0 / s.bpm * s.sampleRate;
    const std::size_t clickFrames = static_cast<std::size_t>(s.clickMs * 0.001 * s.sampleRate) + 1;
    std::uint32_t seed = 12345u;
    for (double start = s.offsetSeconds * s.sampleRate; start < static_cast<double>(frames); start += period) {
        const std::size_t first = static_cast<std::size_t>(start);
        for (std::size_t i = 0; i < clickFrames && first + i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
            const double env = std::exp(-5.0 * static_cast<double>(i) / static_cast<double>(clickFrames));
            const float v = static_cast<float>(s.amplitude * env * noise);
            for (unsigned c = 0; c < s.channels; ++c) out[(first + i) * s.channels + c] = v;
        }
    }
    return out;
}

// A simple drum loop: a kick (a falling sine) on every beat, a noise hi-hat on
// every off-beat eighth, quieter than the kick.
inline std::vector<float> drumLoop(const TrackShape& s) {
    const std::size_t frames = static_cast<std::size_t>(s.seconds * s.sampleRate);
    std::vector<float> out(frames * s.channels, 0.0f);
    const double period = 60.0 / s.bpm * s.sampleRate;
    const double kickFrames = 0.12 * s.sampleRate;
    const double hatFrames = 0.03 * s.sampleRate;
    std::uint32_t seed = 777u;
    for (int beat = 0;; ++beat) {
        const double start = s.offsetSeconds * s.sampleRate + beat * period;
        if (start >= static_cast<double>(frames)) break;
        for (std::size_t i = 0; static_cast<double>(i) < kickFrames; ++i) {
            const std::size_t f = static_cast<std::size_t>(start) + i;
            if (f >= frames) break;
            const double t = static_cast<double>(i) / static_cast<double>(s.sampleRate);
            const double freq = 50.0 + 100.0 * std::exp(-t * 30.0);
            const double v = s.amplitude * std::exp(-t * 25.0) * std::sin(2.0 * M_PI * freq * t);
            for (unsigned c = 0; c < s.channels; ++c) out[f * s.channels + c] += static_cast<float>(v);
        }
        const double hat = start + period / 2.0;
        for (std::size_t i = 0; static_cast<double>(i) < hatFrames; ++i) {
            const std::size_t f = static_cast<std::size_t>(hat) + i;
            if (f >= frames) break;
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 8388608.0) - 1.0;
            const double v = 0.3 * s.amplitude * std::exp(-8.0 * static_cast<double>(i) / hatFrames) * noise;
            for (unsigned c = 0; c < s.channels; ++c) out[f * s.channels + c] += static_cast<float>(v);
        }
    }
    return out;
}

inline std::vector<std::int16_t> toPcm16(const std::vector<float>& x) {
    std::vector<std::int16_t> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = std::round(x[i] * 32767.0);
        out[i] = static_cast<std::int16_t>(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
    }
    return out;
}

// Unsigned 8-bit PCM centred on 128, as in WAV files.
inline std::vector<std::uint8_t> toPcm8(const std::vector<float>& x) {
    std::vector<std::uint8_t> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = std::round(x[i] * 127.0) + 128.0;
        out[i] = static_cast<std::uint8_t>(v > 255.0 ? 255.0 : (v < 0.0 ? 0.0 : v));
    }
    return out;
}

// Little-endian bytes of 16-bit samples, as a media sample carries them.
inline std::vector<std::uint8_t> toBytes(const std::vector<std::int16_t>& x) {
    std::vector<std::uint8_t> out(x.size() * 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(x[i]);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

// Writes a canonical PCM WAV file; bits is 8 or 16 and data holds the sample bytes.
inline bool writeWav(const std::string& path, const std::vector<std::uint8_t>& data, unsigned sampleRate,
                     unsigned channels, unsigned bits) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) std::fputc((v >> (8 * i)) & 0xFF, f);
    };
    auto u16 = [&](std::uint16_t v) {
        std::fputc(v & 0xFF, f);
        std::fputc(v >> 8, f);
    };
    const std::uint32_t blockAlign = channels * bits / 8;
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + static_cast<std::uint32_t>(data.size()));
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(sampleRate);
    u32(sampleRate * blockAlign);
    u16(static_cast<std::uint16_t>(blockAlign));
    u16(static_cast<std::uint16_t>(bits));
    std::fwrite("data", 1, 4, f);
    u32(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace testaudio
