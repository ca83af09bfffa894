// FfmpegDecoder: the decoder engine for any file FFmpeg reads (see
// AudioDecoder.h for what it delivers and the reasons it gives). It is built
// into the FFmpeg decoder library and reached through DecoderLibrary.
//
// One thread at a time. In the decoding library; reads run on the graph's [streaming thread] while a track plays.
#pragma once

#include <memory>

#include "host/cli/decode/DecoderEngine.h"

namespace kadrel {

class FfmpegDecoder final : public DecoderEngine {
public:
    FfmpegDecoder();
    ~FfmpegDecoder() override;

    std::optional<std::string> open(const std::string& path) override;
    void close() override;
    bool isOpen() const override;
    const PcmFormat& format() const override;
    std::size_t readFrames(std::uint8_t* buffer, std::size_t maxFrames) override;
    std::uint64_t framesDelivered() const override;
    bool atEnd() const override;
    const std::optional<std::string>& error() const override;
    void stopReading() override;
    std::uint64_t damagedPackets() const override;
    bool truncated() const override;
    std::string damageReport() const override;
    std::string containerName() const override;
    std::string codecName() const override;
    TrackTags tags() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kadrel
