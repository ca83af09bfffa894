/*
 * Turns each loaded frame into one of three sources: the frame's packed bytes, its separate
 * planes, or a buffer filled by libswresample. load() picks the source and sets count_, and take()
 * copies from it while position_ advances towards count_. The first two sources only borrow the
 * frame's memory; the third owns its bytes. The resampler is kept between frames and rebuilt when
 * the input's format, rate or layout changes.
 */
#include "host/cli/decode/PcmConverter.h"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
#include <libswresample/swresample.h>
}

namespace kadrel {
namespace {

// 16-bit samples leave the decoder in the machine's order and are handed out
// as they are, which is little-endian only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "16-bit output is copied in native byte order");

// Walks one plane at a time and writes every channels-th slot. For 16-bit stereo the stride is 4
// bytes, so channel 1 lands at bytes 2, 6, 10 and so on. memcpy is used because `out` is a plain
// byte pointer that need not be aligned for Sample.
template <typename Sample>
void interleavePlanes(const std::uint8_t* const* planes, int channels, std::size_t first, std::size_t frames,
                      std::uint8_t* out) {
    const std::size_t stride = static_cast<std::size_t>(channels) * sizeof(Sample);
    for (int c = 0; c < channels; ++c) {
        const auto* in = reinterpret_cast<const Sample*>(planes[c]) + first;
        std::uint8_t* to = out + static_cast<std::size_t>(c) * sizeof(Sample);
        for (std::size_t f = 0; f < frames; ++f, to += stride) std::memcpy(to, in + f, sizeof(Sample));
    }
}

}  // namespace

PcmConverter::PcmConverter() = default;

PcmConverter::~PcmConverter() { reset(); }

// Resets first because prepareResampler() compares only the input side: a resampler built for an
// earlier output would otherwise be reused.
void PcmConverter::configure(const AVFrame& first) {
    reset();
    const auto format = static_cast<AVSampleFormat>(first.format);
    const bool unsigned8 = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P;
    format_ = unsigned8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    rate_ = first.sample_rate;
    // Copying a layout can fail when it needs memory of its own. The default layout then keeps the
    // channel count, on which blockAlign_ rests.
    if (av_channel_layout_copy(&layout_, &first.ch_layout) < 0)
        av_channel_layout_default(&layout_, first.ch_layout.nb_channels);
    // Bytes in one frame across all channels: 16-bit stereo gives 2 * 2 = 4, 8-bit stereo 2 * 1 =
    // 2.
    blockAlign_ = static_cast<std::size_t>(layout_.nb_channels) * (unsigned8 ? 1 : 2);
}

// Compares the number of channels, not their arrangement, so two different six-channel layouts
// count as equal and are passed on without a remix.
bool PcmConverter::matchesOutput(const AVFrame& frame) const {
    return frame.sample_rate == rate_ && frame.ch_layout.nb_channels == layout_.nb_channels;
}

std::optional<std::string> PcmConverter::load(const AVFrame& frame) {
    // Cleared before anything can fail, so an empty or refused frame leaves remaining() at 0
    // instead of exposing the previous frame again.
    count_ = position_ = 0;
    if (frame.nb_samples <= 0) return std::nullopt;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    if (matchesOutput(frame) && format == format_) {
        source_ = Source::Packed;
        packed_ = frame.extended_data[0];
    } else if (matchesOutput(frame) && format == av_get_planar_sample_fmt(format_)) {
        source_ = Source::Planar;
        // extended_data rather than data, because data has room for only 8 plane pointers and a
        // planar frame may have more channels.
        planes_ = frame.extended_data;
    } else {
        return convert(frame);
    }
    count_ = static_cast<std::size_t>(frame.nb_samples);
    return std::nullopt;
}

std::optional<std::string> PcmConverter::convert(const AVFrame& frame) {
    if (!prepareResampler(frame)) return "a frame's audio format cannot be converted";
    const std::size_t made = convertInto(frame.extended_data, frame.nb_samples);
    // No output is an error only when the rates are equal. While the rate is being converted, the
    // resampler may hold a short frame back and give its samples out later.
    if (made == 0 && frame.nb_samples > 0 && resamplerRate_ == rate_) return "a frame's audio could not be converted";
    return std::nullopt;
}

// Sets the resampler up for this frame's format, rate and layout, reusing it
// while they stay the same. With the output's rate and channel count only the
// sample format changes, so the frame's own layout is used on both sides and
// nothing is remixed.
bool PcmConverter::prepareResampler(const AVFrame& frame) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    if (resampler_ != nullptr && format == resamplerFormat_ && frame.sample_rate == resamplerRate_ &&
        av_channel_layout_compare(&frame.ch_layout, &resamplerLayout_) == 0)
        return true;
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    // This libswresample declares the layouts without const; it only reads them.
    auto* inLayout = const_cast<AVChannelLayout*>(&frame.ch_layout);
    AVChannelLayout* outLayout = matchesOutput(frame) ? inLayout : &layout_;
    // On any failure the resampler is freed and left null, so the next frame sets it up again and
    // never finds a half-built one that seems to match.
    if (swr_alloc_set_opts2(&resampler_, outLayout, format_, rate_, inLayout, format, frame.sample_rate, 0, nullptr) <
            0 ||
        swr_init(resampler_) < 0 || av_channel_layout_copy(&resamplerLayout_, &frame.ch_layout) < 0) {
        swr_free(&resampler_);
        return false;
    }
    resamplerFormat_ = format;
    resamplerRate_ = frame.sample_rate;
    return true;
}

std::size_t PcmConverter::convertInto(const std::uint8_t* const* input, int inputFrames) {
    // An upper bound in frames that counts what the resampler already holds, not only the new
    // input. The buffer is sized in bytes: 1000 frames of 4 bytes need 4000.
    const int capacity = swr_get_out_samples(resampler_, inputFrames);
    if (capacity <= 0) return 0;
    converted_.resize(static_cast<std::size_t>(capacity) * blockAlign_);
    std::uint8_t* out = converted_.data();
    // Declared without the inner const by this libswresample; the input is only read.
    auto** in = const_cast<const std::uint8_t**>(input);
    const int made = swr_convert(resampler_, &out, capacity, in, inputFrames);
    source_ = Source::Converted;
    // swr_convert returns a negative number on failure; it becomes 0 frames here, so remaining()
    // cannot wrap round.
    count_ = made > 0 ? static_cast<std::size_t>(made) : 0;
    position_ = 0;
    return count_;
}

void PcmConverter::flush() {
    count_ = position_ = 0;
    // Null input with a count of 0 tells libswresample to give out its delayed samples. With equal
    // rates this step is skipped.
    if (resampler_ != nullptr && resamplerRate_ != rate_) convertInto(nullptr, 0);
}

// Positions count frames, not bytes: with position_ at 100 and 4-byte frames, copying starts at
// byte 400. Zero frames returns before source_ is looked at, so stale pointers are not read after
// reset().
std::size_t PcmConverter::take(std::uint8_t* out, std::size_t maxFrames) {
    const std::size_t frames = std::min(maxFrames, remaining());
    if (frames == 0) return 0;
    switch (source_) {
        case Source::Packed: std::memcpy(out, packed_ + position_ * blockAlign_, frames * blockAlign_); break;
        case Source::Converted:
            std::memcpy(out, converted_.data() + position_ * blockAlign_, frames * blockAlign_);
            break;
        case Source::Planar: interleave(out, position_, frames); break;
    }
    position_ += frames;
    return frames;
}

void PcmConverter::interleave(std::uint8_t* out, std::size_t first, std::size_t frames) const {
    if (format_ == AV_SAMPLE_FMT_U8)
        interleavePlanes<std::uint8_t>(planes_, layout_.nb_channels, first, frames, out);
    else
        interleavePlanes<std::int16_t>(planes_, layout_.nb_channels, first, frames, out);
}

// Safe to repeat, as the FFmpeg calls leave a null pointer and blank layouts behind. source_ keeps
// its value, which is harmless while count_ is 0.
void PcmConverter::reset() {
    swr_free(&resampler_);
    av_channel_layout_uninit(&resamplerLayout_);
    av_channel_layout_uninit(&layout_);
    resamplerFormat_ = AV_SAMPLE_FMT_NONE;
    resamplerRate_ = 0;
    format_ = AV_SAMPLE_FMT_NONE;
    rate_ = 0;
    blockAlign_ = 0;
    count_ = position_ = 0;
    packed_ = nullptr;
    planes_ = nullptr;
    converted_.clear();
    converted_.shrink_to_fit();
}

}  // namespace kadrel
