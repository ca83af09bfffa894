// PcmConverter: hands out decoded FFmpeg frames as interleaved integer PCM.
//
// The output is fixed by the first frame of a stream: its sample rate and
// channel layout, unsigned 8-bit when that frame is unsigned 8-bit, signed
// 16-bit otherwise. A frame already in that form is copied straight from the
// frame; a planar one is interleaved on the way out; anything else (float,
// 24/32-bit, or a frame whose rate or layout changed mid-stream) goes through
// libswresample into a reused buffer. Rates are only converted for such a
// mid-stream change, so that the stream keeps the rate it was opened with.
//
// Usage: configure() once, then for each frame load() it and take() from it
// until remaining() is 0; after the last frame, flush() and take() the rest.
// A loaded frame must stay alive and unchanged until it has been taken.
//
// Output layout: frames of blockAlign() bytes, channel 0 first; 8-bit samples
// unsigned centred on 128, 16-bit samples signed little-endian.
//
// One thread at a time. Runs on the graph's [streaming thread] while a track plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace kadrel {

class PcmConverter {
public:
    PcmConverter();
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Fixes the output from the stream's first decoded frame. The caller has
    // checked that the frame has channels and a sample rate.
    void configure(const AVFrame& first);

    int sampleRate() const { return rate_; }
    int channels() const { return layout_.nb_channels; }
    int bitsPerSample() const { return format_ == AV_SAMPLE_FMT_U8 ? 8 : 16; }
    std::size_t blockAlign() const { return blockAlign_; }

    // Makes `frame` the audio to hand out. Empty on success; else why the frame
    // cannot be converted (it is then dropped and remaining() is 0).
    std::optional<std::string> load(const AVFrame& frame);

    // After the last frame: takes what a rate conversion still holds.
    void flush();

    // Frames of the current audio not yet taken.
    std::size_t remaining() const { return count_ - position_; }

    // Copies up to maxFrames frames into `out` (maxFrames × blockAlign bytes);
    // returns the frames copied.
    std::size_t take(std::uint8_t* out, std::size_t maxFrames);

    // Forgets the output, the current audio and the resampler.
    void reset();

private:
    enum class Source { Packed, Planar, Converted };

    bool matchesOutput(const AVFrame& frame) const;
    std::optional<std::string> convert(const AVFrame& frame);
    bool prepareResampler(const AVFrame& frame);
    std::size_t convertInto(const std::uint8_t* const* input, int inputFrames);
    void interleave(std::uint8_t* out, std::size_t first, std::size_t frames) const;

    AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;  // packed U8 or S16
    int rate_ = 0;
    AVChannelLayout layout_{};
    std::size_t blockAlign_ = 0;

    Source source_ = Source::Packed;
    const std::uint8_t* packed_ = nullptr;         // Packed: the frame's one plane
    const std::uint8_t* const* planes_ = nullptr;  // Planar: one plane per channel
    std::vector<std::uint8_t> converted_;          // Converted: output bytes
    std::size_t count_ = 0;
    std::size_t position_ = 0;

    SwrContext* resampler_ = nullptr;
    AVSampleFormat resamplerFormat_ = AV_SAMPLE_FMT_NONE;  // what it was set up for
    int resamplerRate_ = 0;
    AVChannelLayout resamplerLayout_{};
};

}  // namespace kadrel
