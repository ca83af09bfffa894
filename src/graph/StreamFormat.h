// StreamFormat: what one port carries, with per-field change flags.
//
// Every port owns one. An input port's format is a copy of its source's
// (InputPort::refreshFormat); a node sets its output formats through the
// setters, which raise a flag only when the value really differs. The flags
// accumulate until the node's format pass (ProcessingNode::updateFormats) has
// shown them to the node's hooks and clears them.
//
// Layout of the two stream kinds:
//  - SampleStream: a block is one buffer of channelCount x blockLength floats,
//    interleaved (frame after frame, the channels of a frame side by side).
//  - FrameStream: a block is channelCount buffers of frameSize floats, one
//    spectral frame per channel.
//
// Threads: a format is read and written only under the GraphLock, by whatever
// thread drives or builds the graph.
#pragma once

#include <cstdint>

#include "graph/NodeStatus.h"

enum StreamKind : std::int32_t {
    SampleStream = 0,
    FrameStream = 1,
};

// Bits of StreamFormat::changed.
inline constexpr std::uint16_t RateChanged = 0x01;
inline constexpr std::uint16_t ChannelsChanged = 0x02;
inline constexpr std::uint16_t BlockLengthChanged = 0x04;
inline constexpr std::uint16_t FrameSizeChanged = 0x08;
inline constexpr std::uint16_t WindowLengthChanged = 0x10;
inline constexpr std::uint16_t HopSizeChanged = 0x20;
// Not a flag combination but a state of the whole record: never given valid
// values, or reset. Any test for "changed" (non-zero) also counts it.
inline constexpr std::uint16_t FormatUnset = 100;

class StreamFormat {
public:
    // Every field 0, changed = FormatUnset, windowIndex = NoIndex.
    explicit StreamFormat(StreamKind kind);

    // Each setter first turns an unset format valid (changed 0), then raises
    // its flag and stores the value only when the value differs.
    void setSampleRate(float rate);
    void setChannelCount(std::uint16_t n);
    void setBlockLength(std::int32_t n);
    // Only size is compared; when it differs both size and order are stored.
    void setFrameSize(std::uint32_t size, std::uint16_t order);
    void setWindowLength(std::int32_t n);
    void setHopSize(std::int32_t n);

    // Back to unset with rate and channel count 0; block and frame fields stay.
    void resetFormat();

    // Takes over source's values. With no source, or an unset one, this
    // format becomes unset (its values stay) and the result is StatusNoData.
    // Otherwise changed is cleared first, so afterwards it holds exactly the
    // flags of the values that differed; rate and channels always travel,
    // block length only between SampleStreams, frame size, window length, hop
    // and windowIndex only between FrameStreams. Result StatusOk.
    NodeStatus copyFrom(const StreamFormat* source);

    // True when changed is non-zero (FormatUnset included).
    bool hasChanged() const { return changed != 0; }

    StreamKind kind;             // fixed at construction
    float sampleRate;            // samples per second; 0 while not set
    std::uint16_t channelCount;  // channels
    std::uint16_t changed;       // change flags since the last pass, or FormatUnset
    std::int32_t blockLength;    // SampleStream: frames per block
    std::uint32_t frameSize;     // FrameStream: floats per channel buffer
    std::uint16_t frameOrder;    // FrameStream: log2 of frameSize
    std::int32_t windowLength;   // FrameStream: samples covered by one frame
    std::int32_t hopSize;        // FrameStream: samples between frame starts
    std::uint16_t windowIndex;   // FrameStream: index in the pool's window list, NoIndex if none
};
