// The WAV files read directly must come out exactly as FFmpeg decodes them:
// the same bytes, format, declared length, end and damage report, call by
// call. Files with anything unusual in their header are left to FFmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/cli/decode/AudioDecoder.h"
#include "host/cli/decode/DecoderLibraryLoader.h"
#include "host/cli/decode/WavPcmReader.h"
#include "tests/decode/DecodeFixtures.h"

namespace {

using decodetest::loopBytes;
using decodetest::TempFolder;
using decodetest::writeBytes;

using Bytes = std::vector<std::uint8_t>;

// FFmpeg's decoder, from the library the program loads.
std::unique_ptr<kadrel::DecoderEngine> ffmpegDecoder() {
    std::string why;
    const kadrel::DecoderLibrary* library = kadrel::ffmpegDecoderLibrary(&why);
    if (library == nullptr) ADD_FAILURE() << why;
    return std::unique_ptr<kadrel::DecoderEngine>(library ? library->createDecoder() : nullptr);
}

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putChunk(Bytes& b, const char* tag, const Bytes& body, bool pad = true) {
    b.insert(b.end(), tag, tag + 4);
    put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2 != 0) b.push_back(0);
}

struct WavSpec {
    const char* name;
    unsigned rate = 44100;
    unsigned channels = 2;
    unsigned bits = 16;
    double seconds = 0.5;
    std::uint16_t tag = 1;
    std::uint16_t blockAlignDelta = 0;  // added to the right block size
    bool fmt18 = false;                 // a format chunk with a cbSize field
    Bytes before = {};                  // chunks between the format and the data
    Bytes after = {};                   // chunks after the data
    std::int64_t dataSizeDelta = 0;     // added to the true data size in the header
    std::size_t cut = 0;                // bytes cut off the end of the file
};

Bytes wavFile(const WavSpec& s) {
    const Bytes samples = loopBytes(s.rate, s.channels, s.bits, s.seconds);
    Bytes fmt;
    const auto align = static_cast<std::uint16_t>(s.channels * s.bits / 8 + s.blockAlignDelta);
    put16(fmt, s.tag);
    put16(fmt, static_cast<std::uint16_t>(s.channels));
    put32(fmt, s.rate);
    put32(fmt, s.rate * align);
    put16(fmt, align);
    put16(fmt, static_cast<std::uint16_t>(s.bits));
    if (s.fmt18) put16(fmt, 0);
    Bytes body{'W', 'A', 'V', 'E'};
    putChunk(body, "fmt ", fmt);
    body.insert(body.end(), s.before.begin(), s.before.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    put32(body, static_cast<std::uint32_t>(static_cast<std::int64_t>(samples.size()) + s.dataSizeDelta));
    body.insert(body.end(), samples.begin(), samples.end());
    body.insert(body.end(), s.after.begin(), s.after.end());
    Bytes file{'R', 'I', 'F', 'F'};
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    file.resize(file.size() - s.cut);
    return file;
}

Bytes listChunk(std::size_t size) {
    Bytes chunk;
    putChunk(chunk, "LIST", Bytes(size, 'x'));
    return chunk;
}

Bytes factChunk(std::uint32_t frames) {
    Bytes body, chunk;
    put32(body, frames);
    putChunk(chunk, "fact", body);
    return chunk;
}

// Everything a reader of the decoder sees, call by call.
struct Seen {
    std::optional<std::string> openError;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0, bits = 0, blockAlign = 0;
    std::optional<double> duration;
    std::string container, codec;
    Bytes bytes;
    std::vector<std::size_t> frames;  // per call
    std::vector<bool> ended;          // atEnd() after each call
    std::uint64_t delivered = 0;
    bool truncated = false;
    std::uint64_t damagedPackets = 0;
    std::string report;
    std::optional<std::string> error;
    bool operator==(const Seen&) const = default;
};

// Reads `calls` pieces of `chunk` frames (every piece when 0), then stops
// reading if it has not ended.
Seen watch(kadrel::DecoderEngine& engine, const std::string& path, std::size_t chunk, std::size_t calls = 0) {
    Seen seen;
    seen.openError = engine.open(path);
    if (seen.openError) return seen;
    const kadrel::PcmFormat& f = engine.format();
    seen.rate = f.sampleRate;
    seen.channels = f.channels;
    seen.bits = f.bitsPerSample;
    seen.blockAlign = f.blockAlign;
    seen.duration = f.durationSeconds;
    seen.container = engine.containerName();
    seen.codec = engine.codecName();
    Bytes buffer(chunk * f.blockAlign);
    for (std::size_t call = 0; calls == 0 || call < calls; ++call) {
        const std::size_t got = engine.readFrames(buffer.data(), chunk);
        seen.frames.push_back(got);
        seen.ended.push_back(engine.atEnd());
        seen.bytes.insert(seen.bytes.end(), buffer.begin(), buffer.begin() + static_cast<long>(got * f.blockAlign));
        if (got == 0) break;
    }
    engine.stopReading();
    seen.delivered = engine.framesDelivered();
    seen.truncated = engine.truncated();
    seen.damagedPackets = engine.damagedPackets();
    seen.report = engine.damageReport();
    seen.error = engine.error();
    return seen;
}

const WavSpec Plain[] = {
    {.name = "stereo16"},
    {.name = "mono8", .rate = 8000, .channels = 1, .bits = 8, .seconds = 0.7},
    {.name = "mono16_48k", .rate = 48000, .channels = 1},
    {.name = "six_channels", .channels = 6, .seconds = 0.3},
    {.name = "stereo8_22k", .rate = 22050, .bits = 8},
    {.name = "fmt_with_cbsize", .fmt18 = true},
    {.name = "list_before_data", .before = listChunk(40)},
    {.name = "odd_chunk_before_data", .before = listChunk(33)},
    {.name = "chunks_after_data", .after = listChunk(100)},
    {.name = "fact_chunk", .before = factChunk(1234)},
    {.name = "one_frame", .seconds = 1.0 / 44100},
};

class DirectWav : public testing::TestWithParam<WavSpec> {};

TEST_P(DirectWav, ReadsEveryCallAsFfmpegDecodes) {
    TempFolder folder;
    const std::string path = folder.file(std::string(GetParam().name) + ".wav");
    writeBytes(path, wavFile(GetParam()));
    ASSERT_TRUE(kadrel::WavPcmReader::take(path).has_value()) << "the reader should take this file";
    // Whole reads in pieces that do and do not divide the length, and a reader
    // that stops after two pieces.
    for (const auto& [chunk, calls] : {std::pair<std::size_t, std::size_t>{1000, 0}, {1024, 0}, {1, 0}, {777, 2}}) {
        if (chunk == 1 && GetParam().seconds > 0.4) continue;  // one frame a call only for the short ones
        const auto ffmpeg = ffmpegDecoder();
        ASSERT_TRUE(ffmpeg);
        kadrel::WavPcmReader direct;
        const Seen expected = watch(*ffmpeg, path, chunk, calls);
        ASSERT_FALSE(expected.openError) << *expected.openError;
        const Seen got = watch(direct, path, chunk, calls);
        EXPECT_EQ(got.bytes, expected.bytes) << "chunk " << chunk;
        EXPECT_EQ(got.duration, expected.duration);
        EXPECT_EQ(got.frames, expected.frames);
        EXPECT_EQ(got.ended, expected.ended);
        EXPECT_TRUE(got == expected) << "chunk " << chunk << ", codec " << got.codec << " vs " << expected.codec;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DirectWav, testing::ValuesIn(Plain),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Files the reader leaves to FFmpeg, whose reasons and damage reports stay
// what they are; through AudioDecoder they come out as FFmpeg has them.
const WavSpec Declined[] = {
    {.name = "float32", .bits = 32, .tag = 3},
    {.name = "pcm24", .bits = 24},
    {.name = "extensible", .tag = 0xFFFE, .fmt18 = true},
    {.name = "data_past_the_end", .dataSizeDelta = 4000},
    {.name = "cut_short", .cut = 1000},
    {.name = "partial_last_frame", .dataSizeDelta = -2, .cut = 0},
    {.name = "no_data_size", .dataSizeDelta = -88200},
    {.name = "wrong_block_align", .blockAlignDelta = 2},
    {.name = "nine_channels", .channels = 9, .seconds = 0.1},
    {.name = "rate_too_low", .rate = 100, .seconds = 2.0},
};

class LeftToFfmpeg : public testing::TestWithParam<WavSpec> {};

TEST_P(LeftToFfmpeg, DecodesAsBefore) {
    TempFolder folder;
    const std::string path = folder.file(std::string(GetParam().name) + ".wav");
    writeBytes(path, wavFile(GetParam()));
    EXPECT_FALSE(kadrel::WavPcmReader::take(path).has_value());
    const auto ffmpeg = ffmpegDecoder();
    ASSERT_TRUE(ffmpeg);
    const Seen expected = watch(*ffmpeg, path, 1000);
    kadrel::AudioDecoder decoder;
    const decodetest::Decoded got = decodetest::decodeAll(decoder, path, 1000);
    EXPECT_EQ(got.openError, expected.openError);
    EXPECT_EQ(got.bytes, expected.bytes);
    if (!expected.openError) {
        EXPECT_EQ(decoder.codecName(), expected.codec);
        EXPECT_EQ(decoder.damageReport(), expected.report);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LeftToFfmpeg, testing::ValuesIn(Declined),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A file cut while it is being read ends at its last whole frame and counts
// as truncated, as any decoder's does (what was read ahead before the cut is
// still delivered).
TEST(DirectWavShrinking, AFileCutWhileReadIsTruncated) {
    TempFolder folder;
    const std::string path = folder.file("shrinks.wav");
    writeBytes(path, wavFile({.name = "shrinks", .seconds = 1.0}));
    kadrel::WavPcmReader reader;
    ASSERT_FALSE(reader.open(path));
    Bytes buffer(1000 * 4);
    ASSERT_EQ(reader.readFrames(buffer.data(), 1000), 1000u);
    ASSERT_EQ(::truncate(path.c_str(), 44 + 4 * 30000 + 3), 0);
    std::size_t frames = 1000;
    while (std::size_t got = reader.readFrames(buffer.data(), 1000)) frames += got;
    EXPECT_EQ(frames, 30000u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.truncated());
    EXPECT_EQ(reader.damageReport(), "truncated: the audio ends at 0.68 s of a declared 1.00 s");
}

}  // namespace

namespace {

// A LIST INFO chunk holding `items` (id, text; the text gets its NUL).
Bytes infoChunk(const std::vector<std::pair<const char*, std::string>>& items) {
    Bytes list{'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items) {
        Bytes value(text.begin(), text.end());
        value.push_back(0);
        putChunk(list, id, value);
    }
    Bytes chunk;
    putChunk(chunk, "LIST", list);
    return chunk;
}

const std::vector<std::pair<const char*, std::string>> kInfo = {
    {"IART", "The Band"}, {"INAM", "Slow, \"Song\""}, {"IPRD", "Album A"}, {"IGNR", "Jazz"}, {"IPRT", "07"}};

struct TagCase {
    WavSpec file;
    bool hasTags;  // the file's tags are kInfo's
};

const TagCase kTagCases[] = {
    {{.name = "info_before_data", .before = infoChunk(kInfo)}, true},
    {{.name = "info_after_data", .after = infoChunk(kInfo)}, true},
    {{.name = "odd_lengths",
      .before = infoChunk(
          {{"IART", "The Band"}, {"INAM", "Slow, \"Song\""}, {"IPRD", "Album A"}, {"IGNR", "Jazz"}, {"ITRK", "07"}})},
     true},
    {{.name = "no_info"}, false},
};

class WavTags : public testing::TestWithParam<TagCase> {};

// The plain reader's tags are FFmpeg's for the same file (acquire stores whichever
// engine opened it), and are what was written.
TEST_P(WavTags, AreFfmpegsTags) {
    TempFolder folder;
    const std::string path = folder.file(std::string(GetParam().file.name) + ".wav");
    writeBytes(path, wavFile(GetParam().file));
    kadrel::WavPcmReader direct;
    ASSERT_FALSE(direct.open(path));
    const auto ffmpeg = ffmpegDecoder();
    ASSERT_TRUE(ffmpeg);
    ASSERT_FALSE(ffmpeg->open(path));
    const kadrel::TrackTags got = direct.tags(), expected = ffmpeg->tags();
    for (const auto& [name, field] : {std::pair{"artist", &kadrel::TrackTags::artist},
                                      {"title", &kadrel::TrackTags::title},
                                      {"album", &kadrel::TrackTags::album},
                                      {"genre", &kadrel::TrackTags::genre},
                                      {"track", &kadrel::TrackTags::track}})
        EXPECT_EQ(got.*field, expected.*field) << name;
    EXPECT_EQ(got.title, GetParam().hasTags ? "Slow, \"Song\"" : "");
    EXPECT_EQ(got.track, GetParam().hasTags ? "07" : "");
    EXPECT_EQ(got.seconds, expected.seconds);
    EXPECT_FALSE(got.bpmTagSeen);
}

INSTANTIATE_TEST_SUITE_P(Files, WavTags, testing::ValuesIn(kTagCases),
                         [](const auto& testCase) { return std::string(testCase.param.file.name); });

}  // namespace
