/*
 * Records a stream's parameters together with which of them differ from before. The setters all go
 * through assignField, and copyFrom replays a source through those same setters, so direct and
 * copied changes are flagged alike.
 */
#include "graph/StreamFormat.h"

StreamFormat::StreamFormat(StreamKind streamKind)
    : kind(streamKind),
      sampleRate(0.0f),
      channelCount(0),
      changed(FormatUnset),
      blockLength(0),
      frameSize(0),
      frameOrder(0),
      windowLength(0),
      hopSize(0),
      windowIndex(NoIndex) {}

namespace {

// The shared setter pattern: an unset format becomes valid; a differing value
// raises its flag and is stored.
template <typename Value>
void assignField(StreamFormat& format, Value& field, Value value, std::uint16_t flag) {
    // The marker must go before a flag is OR-ed in: 100 is 0x64 and shares bits with real flags,
    // so 100 | RateChanged would give 101, neither unset nor a true flag set.
    if (format.changed == FormatUnset) {
        format.changed = 0;
    }
    if (field != value) {
        format.changed = static_cast<std::uint16_t>(format.changed | flag);
        field = value;
    }
}

}  // namespace

void StreamFormat::setSampleRate(float rate) { assignField(*this, sampleRate, rate, RateChanged); }

void StreamFormat::setChannelCount(std::uint16_t n) {
    assignField(*this, channelCount, n, ChannelsChanged);
}

void StreamFormat::setBlockLength(std::int32_t n) {
    assignField(*this, blockLength, n, BlockLengthChanged);
}

void StreamFormat::setFrameSize(std::uint32_t size, std::uint16_t order) {
    // Compared before assignField overwrites frameSize; afterwards the two would always match and
    // the order would never be stored.
    const bool differs = frameSize != size;
    assignField(*this, frameSize, size, FrameSizeChanged);
    if (differs) {
        frameOrder = order;
    }
}

void StreamFormat::setWindowLength(std::int32_t n) {
    assignField(*this, windowLength, n, WindowLengthChanged);
}

void StreamFormat::setHopSize(std::int32_t n) { assignField(*this, hopSize, n, HopSizeChanged); }

void StreamFormat::resetFormat() {
    changed = FormatUnset;
    sampleRate = 0.0f;
    channelCount = 0;
}

NodeStatus StreamFormat::copyFrom(const StreamFormat* source) {
    if (source == nullptr || source->changed == FormatUnset) {
        changed = FormatUnset;
        return StatusNoData;
    }
    // Flags still pending here are dropped too. Going from 44100 Hz, 2 channels to 48000 Hz, 2
    // channels leaves just RateChanged.
    changed = 0;
    setSampleRate(source->sampleRate);
    setChannelCount(source->channelCount);
    if (kind == SampleStream && source->kind == SampleStream) {
        setBlockLength(source->blockLength);
    }
    if (kind == FrameStream && source->kind == FrameStream) {
        setFrameSize(source->frameSize, source->frameOrder);
        setWindowLength(source->windowLength);
        setHopSize(source->hopSize);
        // Assigned directly, so a new window index alone raises no flag.
        windowIndex = source->windowIndex;
    }
    return StatusOk;
}
