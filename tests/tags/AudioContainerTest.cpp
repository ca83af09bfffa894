/*
 * Checks how sniffContainer names an audio format from the first bytes of a stream and a file
 * extension. Small helpers build just enough of each header in memory, and one table pairs the
 * bytes and an often misleading extension with the expected container. Content decides where it is
 * recognised; the extension matters only for some unrecognised bytes.
 */
#include "host/cli/tags/AudioContainer.h"

#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kadrel::AudioContainer;

// Built by count, because a zero byte in a plain literal would end the text.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// An ID3v2.3 tag with `body` bytes of padding.
std::string id3Tag(unsigned body) {
    std::string tag = "ID3\x03" + zeros(2);
    // The size is stored as four groups of 7 bits, highest first, with the top bit clear: 300
    // becomes 0, 0, 2, 44, as 2 × 128 + 44 = 300.
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((body >> shift) & 0x7F);
    }
    return tag + zeros(body);
}

// The first Ogg page, holding one packet that starts with `packet`.
std::string oggPage(const std::string& packet) {
    // The page has one segment, whose length is a single byte, so the packet must stay below 255
    // bytes.
    return "OggS" + zeros(1) + "\x02" + zeros(20) + "\x01" + static_cast<char>(packet.size()) + packet;
}

const std::string kMp3Frame = std::string("\xFF\xFB\x90\x64", 4) + zeros(64);
// Both frames begin with the same sync bits; the layer bits in the second byte tell them apart, 01
// for MP3 (FB) and 00 for ADTS (F1).
const std::string kAdtsFrame = std::string("\xFF\xF1\x50\x80", 4) + zeros(64);

struct SniffCase {
    const char* what;
    std::string bytes;
    const char* extension;
    AudioContainer expected;
};

TEST(AudioContainerTest, NamesContainerFromContentNotName) {
    const SniffCase cases[] = {
        {"mp3 frame", kMp3Frame, "mp3", AudioContainer::Mpeg},
        {"mp3 frame, misnamed", kMp3Frame, "wav", AudioContainer::Mpeg},
        {"mp3 behind ID3v2", id3Tag(300) + kMp3Frame, "", AudioContainer::Mpeg},
        {"ADTS named .mp3", kAdtsFrame, "mp3", AudioContainer::AdtsAac},
        {"ADTS behind ID3v2", id3Tag(20) + kAdtsFrame, "aac", AudioContainer::AdtsAac},
        {"FLAC behind ID3v2", id3Tag(40) + "fLaC" + zeros(40), "mp3", AudioContainer::Flac},
        {"Ogg Vorbis", oggPage("\x01vorbis" + zeros(23)), "opus", AudioContainer::OggVorbis},
        {"Ogg Opus", oggPage("OpusHead" + zeros(11)), "ogg", AudioContainer::OggOpus},
        {"Ogg FLAC",
         oggPage("\x7f"
                 "FLAC" +
                 zeros(20)),
         "ogg", AudioContainer::OggOther},
        {"MP4",
         zeros(3) +
             "\x20"
             "ftypM4A " +
             zeros(20),
         "mp3", AudioContainer::Mp4},
        {"WAV", "RIFF" + zeros(4) + "WAVEfmt " + zeros(20), "mp3", AudioContainer::Wav},
        {"RF64", "RF64" + zeros(4) + "WAVEds64" + zeros(20), "wav", AudioContainer::Rf64},
        {"AIFF-C", "FORM" + zeros(4) + "AIFCFVER" + zeros(20), "aif", AudioContainer::Aiff},
        {"Monkey's Audio", "MAC " + zeros(40), "mp3", AudioContainer::Ape},
        {"text named .mp3 (left to the MPEG reader)", "not audio at all", "MP3", AudioContainer::Mpeg},
        {"text named .txt", "not audio at all", "txt", AudioContainer::Unknown},
        {"bad bitrate index", std::string("\xFF\xFB\xF0\x00", 4) + zeros(20), "", AudioContainer::Unknown},
        {"ID3 size not synch-safe", std::string("ID3\x03\x00\x00\x80\x00\x00\x00", 10) + "fLaC", "",
         AudioContainer::Unknown},
        {"ID3 size past the end", id3Tag(10).substr(0, 10) + "fLaC", "", AudioContainer::Unknown},
        {"empty", "", "flac", AudioContainer::Unknown},
    };
    for (const SniffCase& c : cases) {
        // The length is passed explicitly, since the samples contain zero bytes.
        TagLib::ByteVectorStream stream(TagLib::ByteVector(c.bytes.data(), static_cast<unsigned>(c.bytes.size())));
        EXPECT_EQ(kadrel::sniffContainer(stream, c.extension), c.expected) << c.what;
    }
}

}  // namespace
