/*
 * Checks AudioDecoder from end to end on small files that each test makes in its own temporary
 * folder. A generated loop is written as WAV, then either decoded as it is, converted by ffmpeg,
 * or damaged by changing its bytes. The decoder's output is compared with the source samples, or
 * with their length and loudness where the codec is lossy. Other tests cover the reasons given
 * when open fails, the damage reports, and the decoder's state across stopping, reopening, moving
 * and closing. Tests that need an encoder ffmpeg lacks are skipped, not failed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "host/cli/decode/AudioDecoder.h"
#include "tests/decode/DecodeFixtures.h"
#include "tests/support/AsUnprivileged.h"

namespace {

using decodetest::decodeAll;
using decodetest::Decoded;
using decodetest::loopBytes;
using decodetest::readBytes;
using decodetest::runFfmpeg;
using decodetest::TempFolder;
using decodetest::writeBytes;

// Offsets in the canonical 44-byte header the WAV writer produces.
constexpr std::size_t WavChannelsAt = 22;
constexpr std::size_t WavRateAt = 24;
constexpr std::size_t WavDataSizeAt = 40;
constexpr std::size_t WavHeaderBytes = 44;

// WAV fields are little-endian, so the low byte goes first. There is no bounds check: the caller
// must leave two bytes from at onwards.
void patch16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first, as in patch16: 0x7FFFFFF0 is stored as F0 FF FF 7F. Fields derived from the
// patched one, such as the byte rate, keep their old values.
void patch32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Returns the whole file, header included, so callers can patch it in memory and write it under
// another name. The name source.wav is fixed, so a second call in the same folder overwrites the
// first file. A failed write is recorded with EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::vector<std::uint8_t> wavFile(unsigned rate, unsigned channels, unsigned bits, double seconds,
                                  const TempFolder& folder) {
    const std::string path = folder.file("source.wav");
    EXPECT_TRUE(testaudio::writeWav(path, loopBytes(rate, channels, bits, seconds), rate, channels, bits));
    return readBytes(path);
}

// Lossless sources come out sample for sample: the WAV writer's own files as
// they are, and the same samples after ffmpeg stored them as 24-bit, float,
// FLAC, big-endian AIFF or planar PCM. Odd read sizes cross every frame
// boundary of the decoder.
struct LosslessCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    unsigned bits;              // of the source, and of the output
    const char* ffmpegOptions;  // null: decode the written WAV itself
    const char* extension;
    std::size_t chunkFrames;
    // False for the NUT rows, for which the duration is not checked at all.
    bool declaresLength;  // the container states the exact length
};

class LosslessDecoding : public testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessDecoding, DeliversTheSourceSamplesInTheSourceFormat) {
    const LosslessCase& c = GetParam();
    TempFolder folder;
    const double seconds = 0.75;
    const std::vector<std::uint8_t> samples = loopBytes(c.rate, c.channels, c.bits, seconds);
    const std::string source = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(source, samples, c.rate, c.channels, c.bits));
    std::string path = source;
    if (c.ffmpegOptions != nullptr) {
        path = folder.file(std::string("converted.") + c.extension);
        // GTEST_SKIP returns from the test, so nothing below runs on a file that was not written.
        if (!runFfmpeg(source, c.ffmpegOptions, path)) GTEST_SKIP() << "ffmpeg cannot write " << c.ffmpegOptions;
    }

    const Decoded decoded = decodeAll(path, c.chunkFrames);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_EQ(decoded.format.sampleRate, c.rate);
    EXPECT_EQ(decoded.format.channels, c.channels);
    // The 24-bit and float rows expect 16 bits too. Their files were widened from 16-bit samples,
    // so narrowing them again must give back exactly the source bytes.
    EXPECT_EQ(decoded.format.bitsPerSample, c.bits);
    // Bytes per frame: three channels of 16 bits make 3 * 16 / 8 = 6.
    EXPECT_EQ(decoded.format.blockAlign, c.channels * c.bits / 8);
    EXPECT_TRUE(decoded.guardsIntact);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not tens of thousands
    // of bytes.
    EXPECT_TRUE(decoded.bytes == samples) << decoded.bytes.size() << " bytes decoded, " << samples.size() << " written";
    if (c.declaresLength) {
        ASSERT_TRUE(decoded.format.durationSeconds.has_value());
        EXPECT_NEAR(*decoded.format.durationSeconds, seconds, 0.01);
    }
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits. To add a row, choose a chunk size that does not divide the stream evenly, and set
// declaresLength only if the container stores its length.
INSTANTIATE_TEST_SUITE_P(
    Formats, LosslessDecoding,
    testing::Values(LosslessCase{"Wav16BitStereo44100", 44100, 2, 16, nullptr, "wav", 1000, true},
                    LosslessCase{"Wav8BitMono8000", 8000, 1, 8, nullptr, "wav", 333, true},
                    LosslessCase{"Wav24Bit", 44100, 2, 16, "-c:a pcm_s24le", "wav", 4096, true},
                    LosslessCase{"WavFloat", 32000, 2, 16, "-c:a pcm_f32le", "wav", 1, true},
                    LosslessCase{"FlacThreeChannels", 22050, 3, 16, "-c:a flac", "flac", 777, true},
                    LosslessCase{"AiffBigEndian", 16000, 1, 16, "-c:a pcm_s16be", "aiff", 1000, true},
                    LosslessCase{"Planar16Bit", 44100, 2, 16, "-c:a pcm_s16le_planar", "nut", 999, false},
                    LosslessCase{"Planar8Bit", 11025, 2, 8, "-c:a pcm_s8_planar", "nut", 500, false}),
    [](const testing::TestParamInfo<LosslessCase>& testCase) { return std::string(testCase.param.name); });

// Lossy codecs give 16-bit audio at the file's own rate and channel count,
// about as long as the source and about as loud.
struct LossyCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    const char* ffmpegOptions;
    const char* extension;
};

// Root mean square of signed 16-bit little-endian samples, over all channels together. An odd last
// byte is ignored and an empty buffer gives 0 instead of a division by zero.
double rms16(const std::vector<std::uint8_t>& bytes) {
    double sum = 0.0;
    const std::size_t count = bytes.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        // The cast restores the sign: the bytes 00 80 combine to 0x8000, which becomes -32768.
        const auto v = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        sum += static_cast<double>(v) * v;
    }
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

class LossyDecoding : public testing::TestWithParam<LossyCase> {};

TEST_P(LossyDecoding, GivesSixteenBitAudioAtTheFilesRateAndChannels) {
    const LossyCase& c = GetParam();
    TempFolder folder;
    const double seconds = 1.0;
    const std::vector<std::uint8_t> samples = loopBytes(c.rate, c.channels, 16, seconds);
    const std::string source = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(source, samples, c.rate, c.channels, 16));
    const std::string path = folder.file(std::string("encoded.") + c.extension);
    if (!runFfmpeg(source, c.ffmpegOptions, path)) GTEST_SKIP() << "ffmpeg cannot write " << c.ffmpegOptions;

    // Kept in the test, unlike in the lossless one, because the frame count, damage and error are
    // read from it after decoding.
    kadrel::AudioDecoder decoder;
    const Decoded decoded = decodeAll(decoder, path, 4000);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_EQ(decoded.format.sampleRate, c.rate);
    EXPECT_EQ(decoded.format.channels, c.channels);
    EXPECT_EQ(decoded.format.bitsPerSample, 16);
    EXPECT_TRUE(decoded.guardsIntact);
    // Bytes divided by bytes per frame; the decoder's own counter must agree with what really
    // reached the caller.
    const double frames = static_cast<double>(decoded.bytes.size()) / decoded.format.blockAlign;
    EXPECT_EQ(decoder.framesDelivered(), static_cast<std::uint64_t>(frames));
    // Encoders add delay and padding, so the length is only held to 5 percent: at 44100 Hz that is
    // 2205 frames either way.
    EXPECT_NEAR(frames, seconds * c.rate, 0.05 * c.rate);
    ASSERT_TRUE(decoded.format.durationSeconds.has_value());
    EXPECT_NEAR(*decoded.format.durationSeconds, seconds, 0.1);
    // Lossy samples cannot be compared one by one. A loudness between 0.75 and 1.25 times the
    // source still catches silence, noise and wrong scaling.
    EXPECT_NEAR(rms16(decoded.bytes) / rms16(samples), 1.0, 0.25);
    EXPECT_FALSE(decoder.damaged()) << decoder.damageReport();
    EXPECT_FALSE(decoder.error());
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyDecoding,
                         testing::Values(LossyCase{"Mp3", 44100, 2, "-c:a libmp3lame -b:a 128k", "mp3"},
                                         LossyCase{"OggVorbis", 22050, 1, "-c:a libvorbis", "ogg"},
                                         LossyCase{"Opus", 48000, 2, "-c:a libopus -b:a 96k", "opus"},
                                         LossyCase{"AacInM4a", 32000, 2, "-c:a aac -b:a 128k", "m4a"}),
                         [](const testing::TestParamInfo<LossyCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Files that cannot be decoded fail at open with a reason a user understands,
// and leave the decoder closed.
struct OpenFailureCase {
    const char* name;
    std::function<std::string(const TempFolder&)> make;  // returns the path to open
    // A part of the expected reason, searched for anywhere in the text, so the wording around it
    // may change.
    const char* reasonHas;
};

// Starts from a valid 0.2 s file, so the field touched by change is the only thing wrong with it
// and the reason must come from there.
std::string makeWavPatched(const TempFolder& folder, const std::function<void(std::vector<std::uint8_t>&)>& change) {
    std::vector<std::uint8_t> bytes = wavFile(44100, 2, 16, 0.2, folder);
    change(bytes);
    const std::string path = folder.file("patched.wav");
    writeBytes(path, bytes);
    return path;
}

// A linear congruential generator with a fixed seed, so that the bytes are the same on every run
// and a failure can be repeated. The multiplication wraps at 32 bits by design. The top byte is
// taken because the low bits of such a generator repeat after short periods.
std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t seed = 2024u;
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Each make function runs inside the test, on that test's folder, so nothing is created while this
// table is initialised. The row with rate 0x7FFFFFFF keeps 4-byte frames, which would need a byte
// rate of 2147483647 * 4 = 8589934588, above the 32-bit maximum of 4294967295.
const OpenFailureCase OpenFailures[] = {
    {"MissingFile", [](const TempFolder& f) { return f.file("absent.wav"); }, "no such file"},
    {"MissingFolder", [](const TempFolder& f) { return f.file("absent/track.wav"); }, "no such file"},
    {"Directory",
     [](const TempFolder& f) {
         decodetest::fs::create_directory(f.file("album.wav"));
         return f.file("album.wav");
     },
     "is a directory"},
    {"Fifo",
     [](const TempFolder& f) {
         ::mkfifo(f.file("pipe.wav").c_str(), 0600);
         // Opening a pipe for reading normally blocks until someone writes to it. Nobody does
         // here, so a decoder that opened it that way before looking at the file type would hang
         // the test.
         return f.file("pipe.wav");
     },
     "not a regular file"},
    {"EmptyFile",
     [](const TempFolder& f) {
         writeBytes(f.file("empty.mp3"), {});
         return f.file("empty.mp3");
     },
     "the file is empty"},
    {"RandomBytes",
     [](const TempFolder& f) {
         writeBytes(f.file("noise.dat"), randomBytes(64 * 1024));
         return f.file("noise.dat");
     },
     "not an audio file"},
    {"RandomBytesNamedMp3",  // the name alone makes FFmpeg try MP3
     [](const TempFolder& f) {
         writeBytes(f.file("noise.mp3"), randomBytes(64 * 1024));
         return f.file("noise.mp3");
     },
     "not an audio file"},
    {"WavCutInsideItsHeader",
     [](const TempFolder& f) {
         std::vector<std::uint8_t> bytes = wavFile(44100, 2, 16, 0.2, f);
         // Thirty bytes keep the channel count and the rate but end before the data size at offset
         // 40.
         bytes.resize(30);
         writeBytes(f.file("cut.wav"), bytes);
         return f.file("cut.wav");
     },
     "corrupt or truncated"},
    {"WavWithoutSamples",
     [](const TempFolder& f) {
         std::vector<std::uint8_t> bytes = wavFile(44100, 2, 16, 0.2, f);
         bytes.resize(WavHeaderBytes);
         // Keeps the header consistent with the shortened file. The RIFF size leaves out the first
         // 8 bytes, so it is 44 - 8 = 36, and the data size is 0. The file is then well formed and
         // lacks only samples.
         patch32(bytes, 4, WavHeaderBytes - 8);
         patch32(bytes, WavDataSizeAt, 0);
         writeBytes(f.file("silent.wav"), bytes);
         return f.file("silent.wav");
     },
     "no audio could be decoded"},
    {"ScriptNamingAnotherFile",  // a track is the one file it names; references are not followed
     [](const TempFolder& f) {
         // A real, playable file, so the script cannot fail merely because its target is missing.
         testaudio::writeWav(f.file("other.wav"), loopBytes(8000, 1, 8, 0.2), 8000, 1, 8);
         const std::string script = "ffconcat version 1.0\nfile 'other.wav'\n";
         writeBytes(f.file("list.ffconcat"), std::vector<std::uint8_t>(script.begin(), script.end()));
         return f.file("list.ffconcat");
     },
     ""},
    {"WavClaimingNoChannels",
     [](const TempFolder& f) { return makeWavPatched(f, [](auto& b) { patch16(b, WavChannelsAt, 0); }); },
     "no channels"},
    {"WavClaimingRateZero",
     [](const TempFolder& f) { return makeWavPatched(f, [](auto& b) { patch32(b, WavRateAt, 0); }); }, "sample rate"},
    {"WavClaimingRateBeyond32BitByteRate",
     [](const TempFolder& f) { return makeWavPatched(f, [](auto& b) { patch32(b, WavRateAt, 0x7FFFFFFFu); }); },
     "is too high"},
    {"WavClaiming65535Channels",
     [](const TempFolder& f) { return makeWavPatched(f, [](auto& b) { patch16(b, WavChannelsAt, 65535); }); },
     "channels"},
};

class OpenFailure : public testing::TestWithParam<OpenFailureCase> {};

// open returns no value on success and a reason on failure. The test also makes sure that a failed
// open leaves nothing half open that a later read could use.
TEST_P(OpenFailure, GivesAClearReasonAndStaysClosed) {
    const OpenFailureCase& c = GetParam();
    TempFolder folder;
    const std::string path = c.make(folder);

    kadrel::AudioDecoder decoder;
    const std::optional<std::string> reason = decoder.open(path);

    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find(c.reasonHas), std::string::npos) << *reason;
    // The reason must fit on one line, whatever text it was built from.
    EXPECT_EQ(reason->find('\n'), std::string::npos) << *reason;
    EXPECT_FALSE(decoder.isOpen());
    std::uint8_t buffer[64];
    // Reading from a closed decoder is allowed and gives zero frames.
    EXPECT_EQ(decoder.readFrames(buffer, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, OpenFailure, testing::ValuesIn(OpenFailures),
                         [](const testing::TestParamInfo<OpenFailureCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Opened by a user without privileges, so that the file's mode counts even when
// the tests run as root.
TEST(OpenFailure, UnreadableFileIsReportedAsPermissionDenied) {
    TempFolder folder;
    const std::string path = folder.file("locked.wav");
    ASSERT_TRUE(testaudio::writeWav(path, loopBytes(8000, 1, 8, 0.1), 8000, 1, 8));
    // Lets other users enter the folder, so that a refusal can only come from the mode of the file
    // itself, which the next line sets to 0.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    // The lambda does not assert; it returns its finding as text, which arrives in run.failure and
    // is judged below.
    const testsupport::UnprivilegedRun run = testsupport::asUnprivileged([&]() -> std::string {
        // A parent of the temporary folder may still shut this user out. Opening would then be
        // denied for the wrong reason, so the case is told apart here and skipped later.
        if (::access(folder.path().c_str(), X_OK) != 0) return "unreachable";
        kadrel::AudioDecoder decoder;
        const std::optional<std::string> reason = decoder.open(path);
        if (!reason) return "the unreadable file was opened";
        if (reason->find("permission denied") == std::string::npos) return "the reason was: " + *reason;
        return "";
    });
    // Comes first because without a run the text in failure is not the lambda's answer.
    ASSERT_TRUE(run.ran) << run.failure;
    if (run.failure == "unreachable") GTEST_SKIP() << "user 65534 cannot reach " << folder.path();
    EXPECT_EQ(run.failure, "");
}

// Damage inside a file that still holds audio is not fatal: what can be decoded
// is delivered, and the damage is reported. A WAV of unknown length (data size
// 0 or 0xFFFFFFFF, written by recorders that never finished the header) is
// read to its end and is not damage.
struct DamageCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;  // of a 0.5 s 16-bit stereo WAV
    // Counts whole frames only, at 4 bytes each.
    std::size_t expectedFrames;
    // Also the expected value of damaged(), as being cut short is the only damage these cases can
    // have.
    bool truncated;
};

// Half a second at 44100 Hz, which is 88200 bytes of 16-bit stereo.
constexpr std::size_t DamageSourceFrames = 22050;

// The cut file keeps 44 + 4 * 5000 + 2 bytes: 5000 whole frames and half of another, which must
// not be delivered. A declared size of 0x7FFFFFF0 is far above the 88200 bytes present, so all
// frames come out but the file counts as truncated.
const DamageCase DamageCases[] = {
    {"WavCutInsideItsData", [](auto& b) { b.resize(WavHeaderBytes + 4 * 5000 + 2); }, 5000, true},
    {"WavDataSizeBeyondTheFile", [](auto& b) { patch32(b, WavDataSizeAt, 0x7FFFFFF0u); }, DamageSourceFrames, true},
    {"WavDataSizeUnknown", [](auto& b) { patch32(b, WavDataSizeAt, 0xFFFFFFFFu); }, DamageSourceFrames, false},
    {"WavDataSizeZero", [](auto& b) { patch32(b, WavDataSizeAt, 0); }, DamageSourceFrames, false},
};

class DamagedWav : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedWav, DeliversWhatTheFileHoldsAndReportsTruncation) {
    const DamageCase& c = GetParam();
    TempFolder folder;
    std::vector<std::uint8_t> bytes = wavFile(44100, 2, 16, 0.5, folder);
    // The header is stripped by its fixed length below. If the writer ever produced a longer one,
    // the patch offsets and the reference samples would be wrong, so the test stops here.
    ASSERT_EQ(bytes.size(), WavHeaderBytes + 4 * DamageSourceFrames);
    // Must be copied before change runs, since that may shorten the bytes.
    const std::vector<std::uint8_t> samples(bytes.begin() + WavHeaderBytes, bytes.end());
    c.change(bytes);
    const std::string path = folder.file("damaged.wav");
    writeBytes(path, bytes);

    kadrel::AudioDecoder decoder;
    const Decoded decoded = decodeAll(decoder, path);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    // Has to be an ASSERT: std::equal below reads as many bytes from samples as were decoded, and
    // a longer output would run past their end.
    ASSERT_EQ(decoded.bytes.size(), 4 * c.expectedFrames);
    EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), samples.begin()));
    EXPECT_TRUE(decoder.atEnd());
    // Damage is reported apart from errors: a short file still ends normally.
    EXPECT_FALSE(decoder.error());
    EXPECT_EQ(decoder.truncated(), c.truncated);
    EXPECT_EQ(decoder.damaged(), c.truncated) << decoder.damageReport();
    if (c.truncated) {
        EXPECT_NE(decoder.damageReport().find("truncated"), std::string::npos) << decoder.damageReport();
    }
}

// A reader that stops early hears no more, and of the part it did not read only
// what the file's size shows: here, that the WAV holds less than it declares.
TEST_P(DamagedWav, StoppingEarlyEndsTheStreamAndStillTellsAShortFile) {
    const DamageCase& c = GetParam();
    TempFolder folder;
    std::vector<std::uint8_t> bytes = wavFile(44100, 2, 16, 0.5, folder);
    c.change(bytes);
    const std::string path = folder.file("damaged.wav");
    writeBytes(path, bytes);

    kadrel::AudioDecoder decoder;
    ASSERT_FALSE(decoder.open(path));
    // Room for 1000 frames of 4 bytes. Even the shortest case holds 5000 frames, so the read is
    // full and stops well before the damage.
    std::vector<std::uint8_t> buffer(4 * 1000);
    ASSERT_EQ(decoder.readFrames(buffer.data(), 1000), 1000u);
    // From here on the decoder behaves as at the end of the stream: reads give nothing and the
    // counter stays at what was delivered.
    decoder.stopReading();
    EXPECT_TRUE(decoder.atEnd());
    EXPECT_EQ(decoder.readFrames(buffer.data(), 1000), 0u);
    EXPECT_EQ(decoder.framesDelivered(), 1000u);
    EXPECT_FALSE(decoder.error());
    EXPECT_EQ(decoder.truncated(), c.truncated);
    if (c.truncated) {
        char endsAt[64];  // where the file's audio ends, not where reading stopped
        // For the cut file this is 5000 / 44100 = 0.11 s, while the 1000 frames read would give
        // 0.02 s, so the two cannot be confused.
        std::snprintf(endsAt, sizeof endsAt, "truncated: the audio ends at %.2f s",
                      static_cast<double>(c.expectedFrames) / 44100.0);
        EXPECT_NE(decoder.damageReport().find(endsAt), std::string::npos) << decoder.damageReport();
    }
}

// Both DamagedWav tests run on every row, so a new case must suit a full read as well as an early
// stop after 1000 frames.
INSTANTIATE_TEST_SUITE_P(Headers, DamagedWav, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Garbage in the middle of a compressed file: the damaged packets are skipped
// and counted, the audio on either side still comes out, and FFmpeg itself
// prints nothing.
class GarbageInside : public testing::TestWithParam<const char*> {};

TEST_P(GarbageInside, SkipsAndCountsDamagedPacketsQuietly) {
    TempFolder folder;
    const std::string source = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(source, loopBytes(44100, 2, 16, 2.0), 44100, 2, 16));
    const std::string path = folder.file(std::string("track.") + GetParam());
    // No codec is named; ffmpeg picks one from the extension.
    if (!runFfmpeg(source, "", path)) GTEST_SKIP() << "ffmpeg cannot write ." << GetParam();
    std::vector<std::uint8_t> bytes = readBytes(path);
    const std::vector<std::uint8_t> garbage = randomBytes(3000);
    // Overwrites in place, a third of the way in, which leaves the headers at the start whole and
    // the file size unchanged. std::copy does not grow the vector, so the file needs at least 3000
    // bytes after that point.
    std::copy(garbage.begin(), garbage.end(), bytes.begin() + static_cast<long>(bytes.size() / 3));
    writeBytes(path, bytes);

    kadrel::AudioDecoder decoder;
    // Wraps the decoding alone. The capture has to end before the first ASSERT, which could leave
    // the test with stderr still redirected.
    testing::internal::CaptureStderr();
    const Decoded decoded = decodeAll(decoder, path);
    const std::string printed = testing::internal::GetCapturedStderr();

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_TRUE(printed.empty()) << printed;
    EXPECT_TRUE(decoder.damaged());
    EXPECT_GT(decoder.damagedPackets(), 0u);
    EXPECT_FALSE(decoder.damageReport().empty());
    EXPECT_FALSE(decoder.error());
    // Half of the 88200 source frames. A decoder that gave up at the garbage would deliver only
    // about a third, roughly 29400.
    EXPECT_GT(decoder.framesDelivered(), 44100u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, GarbageInside, testing::Values("flac", "mp3"));

// A chained Ogg file whose second part has another rate and channel count
// keeps the format it opened with: the second part is converted to it, so the
// stream stays as long as both parts and nothing is dropped.
TEST(FormatChange, MidStreamChangeIsConvertedToTheOpeningFormat) {
    TempFolder folder;
    const std::string first = folder.file("first.wav");
    const std::string second = folder.file("second.wav");
    ASSERT_TRUE(testaudio::writeWav(first, loopBytes(44100, 2, 16, 1.0), 44100, 2, 16));
    ASSERT_TRUE(testaudio::writeWav(second, loopBytes(22050, 1, 16, 1.0), 22050, 1, 16));
    const std::string firstOgg = folder.file("first.ogg");
    const std::string secondOgg = folder.file("second.ogg");
    if (!runFfmpeg(first, "-c:a libvorbis", firstOgg) || !runFfmpeg(second, "-c:a libvorbis", secondOgg))
        GTEST_SKIP() << "ffmpeg cannot write Ogg Vorbis";
    // Ogg allows streams to be chained by simply joining the files, so no tool is needed to build
    // one.
    std::vector<std::uint8_t> chained = readBytes(firstOgg);
    const std::vector<std::uint8_t> tail = readBytes(secondOgg);
    chained.insert(chained.end(), tail.begin(), tail.end());
    const std::string path = folder.file("chained.ogg");
    writeBytes(path, chained);

    kadrel::AudioDecoder decoder;
    const Decoded decoded = decodeAll(decoder, path, 3000);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_EQ(decoded.format.sampleRate, 44100u);
    EXPECT_EQ(decoded.format.channels, 2);
    EXPECT_TRUE(decoded.guardsIntact);
    // The second part has 22050 frames, which become 44100 at the opening rate, for 88200 in all.
    // Passed on without resampling, the total would be 66150, far outside the tolerance of 2205.
    EXPECT_NEAR(static_cast<double>(decoder.framesDelivered()), 2.0 * 44100, 0.05 * 44100);
    EXPECT_FALSE(decoder.error());
}

TEST(Streams, CoverPictureIsPassedOverForTheAudio) {
    TempFolder folder;
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(wav, loopBytes(44100, 2, 16, 1.0), 44100, 2, 16));
    const std::string path = folder.file("tagged.mp3");
    if (!decodetest::makeMp3WithCover(folder, wav, path)) GTEST_SKIP() << "ffmpeg cannot write an MP3 with a cover";

    kadrel::AudioDecoder decoder;
    const Decoded decoded = decodeAll(decoder, path);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    // FFmpeg presents an embedded cover as a stream of its own. The codec name shows that the
    // decoder chose the audio stream and not the picture.
    EXPECT_EQ(decoder.codecName(), "mp3");
    EXPECT_EQ(decoded.format.channels, 2);
    EXPECT_NEAR(static_cast<double>(decoder.framesDelivered()), 44100.0, 0.05 * 44100);
    EXPECT_FALSE(decoder.damaged()) << decoder.damageReport();
}

// Writer and decoder must pass the name on byte for byte; equal samples show that both reached the
// same file. When editing the name, note that \xfe ends at the dot: a hex digit right after it
// would be read as part of the escape.
TEST(Paths, AnyBytesInANameAreJustAPath) {
    TempFolder folder;
    // Spaces, both quotes, shell and URL syntax, and bytes that are not UTF-8.
    const std::string path = folder.file("concat:a b 'c' \"d\" $e;|f \xff\xfe.wav");
    const std::vector<std::uint8_t> samples = loopBytes(8000, 1, 8, 0.2);
    ASSERT_TRUE(testaudio::writeWav(path, samples, 8000, 1, 8));

    const Decoded decoded = decodeAll(path);

    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_TRUE(decoded.bytes == samples);
}

TEST(Lifecycle, ReopeningAndMovingKeepOneStreamAtATime) {
    TempFolder folder;
    const std::string eight = folder.file("eight.wav");
    const std::string sixteen = folder.file("sixteen.wav");
    ASSERT_TRUE(testaudio::writeWav(eight, loopBytes(8000, 1, 8, 0.1), 8000, 1, 8));
    const std::vector<std::uint8_t> samples = loopBytes(44100, 2, 16, 0.1);
    ASSERT_TRUE(testaudio::writeWav(sixteen, samples, 44100, 2, 16));

    kadrel::AudioDecoder decoder;
    // Sized for 100 frames of the larger format, 4 bytes each; the 8-bit mono file fills only the
    // first 100 bytes.
    std::uint8_t buffer[4 * 100];
    EXPECT_EQ(decoder.readFrames(buffer, 100), 0u);  // not open yet
    ASSERT_FALSE(decoder.open(eight));
    // Leaves most of the 800 frames unread, so the next open has to replace a stream that is still
    // in progress, without a close in between.
    EXPECT_EQ(decoder.readFrames(buffer, 100), 100u);

    ASSERT_FALSE(decoder.open(sixteen));
    EXPECT_EQ(decoder.framesDelivered(), 0u);
    EXPECT_EQ(decoder.format().bitsPerSample, 16);
    ASSERT_EQ(decoder.readFrames(buffer, 100), 100u);
    // The second file must start at its first sample, with nothing left over from the first one.
    EXPECT_EQ(std::memcmp(buffer, samples.data(), sizeof buffer), 0);

    // Moved in mid-stream: the new object must go on at frame 100, not start again. The old one is
    // not used afterwards.
    kadrel::AudioDecoder moved = std::move(decoder);
    std::vector<std::uint8_t> rest;
    // Appends only the frames a read returned, since the last one is short: after the first 100 of
    // 4410 frames, 4310 remain.
    for (std::size_t n; (n = moved.readFrames(buffer, 100)) > 0;) rest.insert(rest.end(), buffer, buffer + 4 * n);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), samples.begin() + sizeof buffer));
    // Includes the 100 frames read before the move, so the counter moved too. It also guards the
    // comparison above, which would pass if rest were too short.
    EXPECT_EQ(moved.framesDelivered(), samples.size() / 4);
    EXPECT_TRUE(moved.atEnd());
    EXPECT_EQ(moved.readFrames(buffer, 100), 0u);

    moved.close();
    EXPECT_FALSE(moved.isOpen());
    EXPECT_EQ(moved.readFrames(buffer, 100), 0u);
}

}  // namespace
