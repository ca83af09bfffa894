/*
 * Exercises how a StreamFormat tracks change: setters compare, store and raise a bit in changed,
 * and copyFrom reports what differed between two formats. The tests build formats on the stack,
 * drive them through setters, resetFormat or copyFrom, and then read the public fields.
 * FormatUnset is a state of the same field that carries the flags, so a first setter call leaves
 * that state whether or not it raises a flag. Where a single step is under test, changed is first
 * written to 0, which means valid with nothing pending.
 */
#include <gtest/gtest.h>

#include <functional>

#include "graph/StreamFormat.h"

namespace {

TEST(StreamFormat, FreshFormatIsUnsetWithNoWindow) {
    const StreamFormat format(FrameStream);
    EXPECT_EQ(format.kind, FrameStream);
    EXPECT_EQ(format.changed, FormatUnset);
    EXPECT_EQ(format.windowIndex, NoIndex);
    EXPECT_EQ(format.sampleRate, 0.0f);
    EXPECT_EQ(format.channelCount, 0);
    EXPECT_EQ(format.frameSize, 0u);
}

struct SetterCase {
    const char* label;
    std::function<void(StreamFormat&)> apply;
    std::uint16_t flag;
};

class StreamFormatSetters : public ::testing::TestWithParam<SetterCase> {};

// Each setter: an unset format becomes valid; a differing value raises exactly
// its flag; repeating the value after the flags were cleared raises nothing.
TEST_P(StreamFormatSetters, RaiseOwnFlagOnlyOnChange) {
    StreamFormat format(FrameStream);
    GetParam().apply(format);
    EXPECT_EQ(format.changed, GetParam().flag);
    // Writing 0 keeps the format valid, so the second apply is compared with the value stored by
    // the first.
    format.changed = 0;
    GetParam().apply(format);
    EXPECT_EQ(format.changed, 0);
}

// Each value must differ from what a fresh format holds, or the first apply would raise no flag.
// The label becomes part of the test's name, so it has to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    AllSetters, StreamFormatSetters,
    ::testing::Values(SetterCase{"rate", [](StreamFormat& f) { f.setSampleRate(44100.0f); }, RateChanged},
                      SetterCase{"channels", [](StreamFormat& f) { f.setChannelCount(2); }, ChannelsChanged},
                      SetterCase{"block", [](StreamFormat& f) { f.setBlockLength(1024); }, BlockLengthChanged},
                      SetterCase{"frame", [](StreamFormat& f) { f.setFrameSize(512, 9); }, FrameSizeChanged},
                      SetterCase{"window", [](StreamFormat& f) { f.setWindowLength(512); }, WindowLengthChanged},
                      SetterCase{"hop", [](StreamFormat& f) { f.setHopSize(256); }, HopSizeChanged}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(StreamFormat, EqualValueOnUnsetFormatMakesItValidWithoutFlag) {
    StreamFormat format(SampleStream);
    // A fresh rate is already 0.0f, so nothing differs, yet changed still moves from FormatUnset
    // to 0.
    format.setSampleRate(0.0f);
    EXPECT_EQ(format.changed, 0);
}

TEST(StreamFormat, FlagsAccumulateAcrossSetters) {
    StreamFormat format(FrameStream);
    format.setChannelCount(1);
    format.setChannelCount(2);
    // The third call matches the stored 2; it raises nothing, but it must not clear the flag
    // raised earlier either.
    format.setChannelCount(2);
    format.setWindowLength(512);
    EXPECT_EQ(format.changed, ChannelsChanged | WindowLengthChanged);
    // A reader testing channels or frame size does not react to window or hop.
    format.changed = 0;
    format.setWindowLength(1024);
    format.setHopSize(512);
    EXPECT_EQ(format.changed & 0x0A, 0);
}

TEST(StreamFormat, FrameOrderFollowsOnlyAChangedSize) {
    StreamFormat format(FrameStream);
    format.setFrameSize(512, 8);
    format.changed = 0;
    // The size is still 512, so the order 9 is ignored and 8 stays. With 1024 below, size and
    // order are stored together under one flag.
    format.setFrameSize(512, 9);
    EXPECT_EQ(format.frameOrder, 8);
    EXPECT_EQ(format.changed, 0);
    format.setFrameSize(1024, 10);
    EXPECT_EQ(format.frameOrder, 10);
    EXPECT_EQ(format.changed, FrameSizeChanged);
}

TEST(StreamFormat, ResetKeepsBlockAndFrameFields) {
    StreamFormat format(SampleStream);
    format.setSampleRate(48000.0f);
    format.setChannelCount(2);
    format.setBlockLength(1024);
    format.resetFormat();
    EXPECT_EQ(format.changed, FormatUnset);
    EXPECT_EQ(format.sampleRate, 0.0f);
    EXPECT_EQ(format.channelCount, 0);
    EXPECT_EQ(format.blockLength, 1024);
}

TEST(StreamFormat, CopyFromUnsetOrMissingSourceLeavesTargetUnset) {
    StreamFormat target(SampleStream);
    target.setSampleRate(44100.0f);
    target.setBlockLength(1024);
    const StreamFormat unsetSource(SampleStream);
    // The refused copy marks the target unset but leaves its stored rate at 44100.
    EXPECT_EQ(target.copyFrom(&unsetSource), StatusNoData);
    EXPECT_EQ(target.changed, FormatUnset);
    EXPECT_EQ(target.sampleRate, 44100.0f);
    // Makes the target valid again; otherwise the null source would be tested on a format that is
    // unset already.
    target.setSampleRate(44100.0f);
    EXPECT_EQ(target.copyFrom(nullptr), StatusNoData);
    EXPECT_EQ(target.changed, FormatUnset);
}

TEST(StreamFormat, CopyFromReportsExactlyWhatDiffered) {
    StreamFormat source(FrameStream);
    source.setSampleRate(44100.0f);
    source.setChannelCount(1);
    source.setFrameSize(512, 9);
    source.setWindowLength(512);
    source.setHopSize(512);
    // Set directly, and no flag reports it: the copy carries the index across without adding to
    // the expected flags.
    source.windowIndex = 3;

    StreamFormat target(FrameStream);
    target.setSampleRate(44100.0f);
    target.setHopSize(512);
    target.setChannelCount(7);  // flags raised before the copy are discarded
    ASSERT_EQ(target.copyFrom(&source), StatusOk);
    // Rate and hop size already match the source, so they are missing here. The second copy finds
    // no difference and leaves 0.
    EXPECT_EQ(target.changed, ChannelsChanged | FrameSizeChanged | WindowLengthChanged);
    EXPECT_EQ(target.frameOrder, 9);
    EXPECT_EQ(target.windowIndex, 3);
    ASSERT_EQ(target.copyFrom(&source), StatusOk);
    EXPECT_EQ(target.changed, 0);
}

TEST(StreamFormat, CopyBetweenKindsTakesOnlyRateAndChannels) {
    StreamFormat source(SampleStream);
    source.setSampleRate(22050.0f);
    source.setChannelCount(2);
    source.setBlockLength(1024);
    StreamFormat target(FrameStream);
    // This raises a flag and stores 256; the copy from the other kind drops the flag and keeps the
    // size.
    target.setFrameSize(256, 8);
    ASSERT_EQ(target.copyFrom(&source), StatusOk);
    EXPECT_EQ(target.changed, RateChanged | ChannelsChanged);
    EXPECT_EQ(target.sampleRate, 22050.0f);
    EXPECT_EQ(target.frameSize, 256u);
    EXPECT_EQ(target.blockLength, 0);
    EXPECT_EQ(target.windowIndex, NoIndex);
}

}  // namespace
