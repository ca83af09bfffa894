// The quick way into WAV, AIFF and FLAC files is taken only when the name and
// the first bytes agree; any other pairing goes the full way. Either way the
// same samples come out, in the same format, with the same container named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/decode/AudioDecoder.h"
#include "tests/decode/DecodeFixtures.h"

namespace {

using decodetest::decodeAll;
using decodetest::Decoded;
using decodetest::loopBytes;
using decodetest::readBytes;
using decodetest::runFfmpeg;
using decodetest::TempFolder;
using decodetest::writeBytes;

struct Pairing {
    const char* content;  // the container the bytes are in
    const char* name;     // the extension the file is given
};

const Pairing Pairings[] = {
    {"wav", "wav"},   {"wav", "WAV"},  {"wav", "flac"}, {"wav", "aiff"},  {"wav", "mp3"},   {"wav", "bin"},
    {"flac", "flac"}, {"flac", "wav"}, {"flac", "aif"}, {"aiff", "aiff"}, {"aiff", "aifc"}, {"aiff", "wav"},
};

TEST(KnownContainer, EveryPairingOfNameAndContentDecodesTheSame) {
    TempFolder folder;
    const std::vector<std::uint8_t> samples = loopBytes(44100, 2, 16, 0.4);
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(wav, samples, 44100, 2, 16));
    for (const Pairing& p : Pairings) {
        const std::string made = folder.file(std::string("made.") + p.content);
        if (std::string(p.content) != "wav") {
            const std::string codec = std::string(p.content) == "flac" ? "-c:a flac" : "-c:a pcm_s16be";
            if (!runFfmpeg(wav, codec, made)) GTEST_SKIP() << "ffmpeg cannot write " << p.content;
        } else {
            writeBytes(made, readBytes(wav));
        }
        const std::string path = folder.file(std::string("track.") + p.name);
        writeBytes(path, readBytes(made));
        kadrel::AudioDecoder decoder;
        const Decoded decoded = decodeAll(decoder, path);
        const std::string what = std::string(p.content) + " named ." + p.name;
        ASSERT_FALSE(decoded.openError) << what << ": " << *decoded.openError;
        EXPECT_EQ(decoder.containerName(), p.content) << what;
        EXPECT_EQ(decoder.format().sampleRate, 44100u) << what;
        EXPECT_EQ(decoder.format().channels, 2u) << what;
        EXPECT_EQ(decoder.format().bitsPerSample, 16u) << what;
        EXPECT_TRUE(decoded.bytes == samples) << what << ": the samples differ";
        EXPECT_FALSE(decoder.damaged()) << what << ": " << decoder.damageReport();
        ASSERT_TRUE(decoder.format().durationSeconds.has_value()) << what;
        EXPECT_NEAR(*decoder.format().durationSeconds, 0.4, 1e-6) << what;
    }
}

}  // namespace
