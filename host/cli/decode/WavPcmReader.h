// WavPcmReader: reads the plainest WAV files, 8- or 16-bit integer PCM that
// the filter takes as it is, straight from the file.
//
// Such a file needs no decoding: its data chunk already holds the frames the
// filter is given. take() accepts only a file whose header leaves nothing
// open: a RIFF WAVE file with a plain PCM format chunk (tag 1) of 8 or 16 bits,
// 1 to 8 channels, a usual rate, a block size that matches, and a data chunk
// that lies wholly inside the file and holds whole frames. Everything else
// (RF64, extensible or float formats, other widths, a data chunk that runs
// past the end or claims no size) is left to the FFmpeg decoder, which also
// gives every reason a damaged file deserves. What the reader delivers, the
// format, the declared length and the damage report are what the FFmpeg
// decoder gives for the same file.
//
// One thread at a time. Reads run on the graph's [streaming thread] while a track plays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/decode/DecoderEngine.h"
#include "host/cli/decode/PlainFile.h"

namespace kadrel {

class WavPcmReader final : public DecoderEngine {
public:
    // Opens `path` when its header qualifies (see above). Empty when the file
    // is not one this reader takes; otherwise the reader, open, or the reason
    // the file cannot be opened at all (no such file, permission …), which is
    // the reason any decoder gives.
    struct Taken {
        std::unique_ptr<WavPcmReader> reader;
        std::optional<std::string> failure;
    };
    static std::optional<Taken> take(const std::string& path);

    // Whether the file's name lets it be a WAV this reader takes (only such
    // names are tried: .wav, .wave, .bwf).
    static bool namedForIt(const std::string& path);

    std::optional<std::string> open(const std::string& path) override;
    void close() override;
    bool isOpen() const override { return open_; }
    const PcmFormat& format() const override { return format_; }
    std::size_t readFrames(std::uint8_t* buffer, std::size_t maxFrames) override;
    std::uint64_t framesDelivered() const override { return delivered_; }
    bool atEnd() const override { return !open_ || ended_; }
    const std::optional<std::string>& error() const override { return error_; }
    void stopReading() override;
    std::uint64_t damagedPackets() const override { return 0; }
    bool truncated() const override { return truncated_; }
    std::string damageReport() const override;
    std::string containerName() const override { return open_ ? "wav" : ""; }
    std::string codecName() const override;
    TrackTags tags() const override;

private:
    // True when the header qualifies; then format_ and the data span are set.
    bool readHeader();
    bool refill();
    void finish();

    PlainFile file_;
    PcmFormat format_;
    std::int64_t dataOffset_ = 0;
    std::uint64_t declaredFrames_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t framesRead_ = 0;     // frames taken from the file into ahead_
    std::vector<std::uint8_t> ahead_;  // read-ahead buffer, whole frames
    std::size_t taken_ = 0;            // bytes of ahead_ handed out
    std::size_t held_ = 0;             // bytes of ahead_ that hold data
    std::uint64_t endFrame_ = 0;
    bool open_ = false;
    bool ended_ = false;
    bool truncated_ = false;
    std::optional<std::string> error_;
};

}  // namespace kadrel
