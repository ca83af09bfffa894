// Truncation judged from a WAV header's own data size: RF64 files, whose size
// is in the ds64 chunk, and extensible formats whose samples take more bytes
// than their valid bits (24 in 32), where FFmpeg's own figure is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cli/decode/AudioDecoder.h"
#include "tests/decode/DecodeFixtures.h"

namespace {

using decodetest::decodeAll;
using decodetest::Decoded;
using decodetest::loopBytes;
using decodetest::TempFolder;
using decodetest::writeBytes;

constexpr unsigned Rate = 44100;
constexpr std::size_t Frames = 22050;  // half a second, stereo

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putTag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// An RF64 file of 16-bit stereo samples whose ds64 chunk claims dataSize.
std::vector<std::uint8_t> rf64File(const std::vector<std::uint8_t>& samples, std::uint64_t dataSize) {
    std::vector<std::uint8_t> b;
    putTag(b, "RF64");
    put32(b, 0xFFFFFFFFu);
    putTag(b, "WAVE");
    putTag(b, "ds64");
    put32(b, 28);
    put64(b, dataSize + 72);  // RIFF size
    put64(b, dataSize);       // data size
    put64(b, dataSize / 4);   // sample count
    put32(b, 0);              // no table
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 2);
    put32(b, Rate);
    put32(b, Rate * 4);
    put16(b, 4);
    put16(b, 16);
    putTag(b, "data");
    put32(b, 0xFFFFFFFFu);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// A WAVE_FORMAT_EXTENSIBLE file of 32-bit stereo integer samples with 24 valid
// bits: each 16-bit sample moved to the top, with a quarter of its last step
// added in a bit that only 24-bit samples carry (it rounds away in 16 bits).
std::vector<std::uint8_t> extensible24In32(const std::vector<std::uint8_t>& samples16) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i + 1 < samples16.size(); i += 2) {
        data.push_back(0);
        data.push_back(0x40);
        data.push_back(samples16[i]);
        data.push_back(samples16[i + 1]);
    }
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    put32(b, static_cast<std::uint32_t>(4 + 8 + 40 + 8 + data.size()));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 40);
    put16(b, 0xFFFE);
    put16(b, 2);
    put32(b, Rate);
    put32(b, Rate * 8);
    put16(b, 8);
    put16(b, 32);
    put16(b, 22);
    put16(b, 24);  // valid bits
    put32(b, 3);   // front left and right
    const std::uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.insert(b.end(), pcmGuid, pcmGuid + 16);
    putTag(b, "data");
    put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct HeaderCase {
    const char* name;
    std::vector<std::uint8_t> (*make)(const std::vector<std::uint8_t>& samples16);
    bool truncated;
    const char* declared;  // the declared length the report names, when truncated
};

const HeaderCase HeaderCases[] = {
    {"Rf64WithItsTrueSize", [](const auto& s) { return rf64File(s, s.size()); }, false, nullptr},
    {"Rf64ClaimingTwoToThe62Bytes", [](const auto& s) { return rf64File(s, std::uint64_t{1} << 62); }, true,
     "of a declared 26143344775665.46 s"},
    {"Rf64CutShortOfItsSize", [](const auto& s) { return rf64File(s, s.size() + 4 * 44100); }, true,
     "of a declared 1.50 s"},
    {"Extensible24In32", extensible24In32, false, nullptr},
};

class WavHeaderLength : public testing::TestWithParam<HeaderCase> {};

// Read to the end: what the file holds comes out, as 16-bit samples equal to
// the source's, and only a file that holds less than it declares is truncated.
TEST_P(WavHeaderLength, ReadToTheEndJudgesTheHeadersOwnSize) {
    const HeaderCase& c = GetParam();
    TempFolder folder;
    const std::vector<std::uint8_t> samples = loopBytes(Rate, 2, 16, 0.5);
    ASSERT_EQ(samples.size(), 4 * Frames);
    const std::string path = folder.file("header.wav");
    writeBytes(path, c.make(samples));

    kadrel::AudioDecoder decoder;
    const Decoded decoded = decodeAll(decoder, path);
    ASSERT_FALSE(decoded.openError) << *decoded.openError;
    EXPECT_EQ(decoder.format().bitsPerSample, 16);
    ASSERT_EQ(decoded.bytes.size(), samples.size());
    const auto differ = std::mismatch(decoded.bytes.begin(), decoded.bytes.end(), samples.begin());
    EXPECT_TRUE(differ.first == decoded.bytes.end())
        << "the samples differ from the source's from byte " << (differ.first - decoded.bytes.begin()) << " on";
    EXPECT_EQ(decoder.truncated(), c.truncated) << decoder.damageReport();
    if (c.declared != nullptr) {
        EXPECT_NE(decoder.damageReport().find(std::string("truncated: the audio ends at 0.50 s ") + c.declared),
                  std::string::npos)
            << decoder.damageReport();
    }
    if (!c.truncated) {
        ASSERT_TRUE(decoder.format().durationSeconds.has_value());
        EXPECT_NEAR(*decoder.format().durationSeconds, 0.5, 1e-9);
    }
}

// A reader that stops after the first 1000 frames learns the same from the
// header and the file's size alone.
TEST_P(WavHeaderLength, StoppingEarlyStillTellsAShortFile) {
    const HeaderCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file("header.wav");
    writeBytes(path, c.make(loopBytes(Rate, 2, 16, 0.5)));

    kadrel::AudioDecoder decoder;
    ASSERT_FALSE(decoder.open(path));
    std::vector<std::uint8_t> buffer(4 * 1000);
    ASSERT_EQ(decoder.readFrames(buffer.data(), 1000), 1000u);
    decoder.stopReading();
    EXPECT_EQ(decoder.truncated(), c.truncated) << decoder.damageReport();
    if (c.declared != nullptr) {
        EXPECT_NE(decoder.damageReport().find(std::string("truncated: the audio ends at 0.50 s ") + c.declared),
                  std::string::npos)
            << decoder.damageReport();
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, WavHeaderLength, testing::ValuesIn(HeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

}  // namespace
