// Files whose tags hold data that TagLib, left to itself, drops or changes when it
// saves: frames of older ID3v2 versions, text written with a terminating NUL, an
// encrypted frame, a second tag, keys-style MP4 metadata. Each is built here from
// bytes on an untagged base file. Tagging must either keep every such byte or leave
// the file exactly as it was and say why.
#include "host/cli/tags/BpmTags.h"
#include "tests/tags/TagFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kadrel::TagWriteOutcome;

// Gives the lowest `bytes` bytes of v, highest first, and drops anything above them:
// bigEndian(300, 3) is 00 01 2C.
std::string bigEndian(std::uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
// RIFF chunks and Vorbis comments store lengths lowest byte first: 300 becomes 2C 01 00 00.
std::string littleEndian32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
// Seven bits go in each byte and the top bit stays clear: 300 is 2 * 128 + 44, stored as 00 00 02
// 2C. Values of 2^28 and above do not fit and lose their high bits.
std::string synchsafe(std::uint32_t v) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (7 * i)) & 0x7F);
    return out;
}

// One frame as stored: v2.2 has 3-byte ids and sizes and no flags; v2.4 sizes are
// synch-safe.
std::string frame(int major, const std::string& id, const std::string& payload,
                  const std::string& flags = std::string(2, '\0')) {
    // The size counts the payload without the frame header. A 14-byte v2.3 payload stores 00 00 00
    // 0E and takes 24 bytes in all. For v2.2 the flags argument is ignored.
    const auto size = static_cast<std::uint32_t>(payload.size());
    if (major == 2) return id + bigEndian(size, 3) + payload;
    return id + (major == 4 ? synchsafe(size) : bigEndian(size, 4)) + flags + payload;
}

// The tag size covers frames and padding but not the ten-byte header, so a tag without frames
// would store 32. The zero revision and flag bytes are added as single chars, since a string
// literal would end at the first zero.
std::string id3Tag(int major, const std::string& frames) {
    const std::string padding(32, '\0');
    return std::string("ID3") + static_cast<char>(major) + '\0' + '\0' +
           synchsafe(static_cast<std::uint32_t>(frames.size() + padding.size())) + frames + padding;
}

// An MP3 with no tag at all.
std::string untaggedMp3(const tagtest::TempFolder& folder) {
    // The two muxer options leave out the ID3v2 tag and the Xing info frame, so the tags a case
    // puts in front are followed directly by ordinary audio.
    const std::string path = folder.file("base.mp3");
    if (!tagtest::runFfmpeg("-f lavfi -i sine=d=1 -c:a libmp3lame -id3v2_version 0 -write_xing 0 '" + path + "'"))
        return {};
    return tagtest::fileBytes(path);
}

// A WAV with only its format and audio chunks, and `chunks` appended.
std::string wavWithChunks(const tagtest::TempFolder& folder, const std::string& chunks) {
    // The bitexact flag and the dropped metadata keep ffmpeg from writing an INFO chunk of its
    // own, which would be one more tag in the file.
    const std::string path = folder.file("base.wav");
    if (!tagtest::runFfmpeg("-f lavfi -i sine=d=1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 '" + path + "'"))
        return {};
    std::string bytes = tagtest::fileBytes(path) + chunks;
    // The RIFF size at offset 4 counts everything after the first eight bytes, so it has to grow
    // with the appended chunks, or a reader would stop before them. A file of 1000 bytes stores
    // 992.
    bytes.replace(4, 4, littleEndian32(static_cast<std::uint32_t>(bytes.size() - 8)));
    return bytes;
}

// RIFF chunks start on even offsets, so odd data gets a zero byte that the size does not count: 5
// data bytes store size 5 and take 8 + 5 + 1 = 14 bytes.
std::string riffChunk(const std::string& id, const std::string& data) {
    std::string out = id + littleEndian32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() % 2) out += '\0';
    return out;
}

// Layout: vendor length and text, field count, then each field after its own length. The framing
// bit that Ogg Vorbis adds at the end is not used in FLAC.
std::string vorbisComment(const std::vector<std::string>& fields) {
    const std::string vendor = "kadrel-test";
    std::string out = littleEndian32(static_cast<std::uint32_t>(vendor.size())) + vendor +
                      littleEndian32(static_cast<std::uint32_t>(fields.size()));
    for (const std::string& f : fields) out += littleEndian32(static_cast<std::uint32_t>(f.size())) + f;
    return out;
}

// A FLAC file whose Vorbis comment block is replaced by `comments`, one block each.
std::string flacWithComments(const tagtest::TempFolder& folder, const std::vector<std::string>& comments) {
    const std::string path = folder.file("base.flac");
    if (!tagtest::runFfmpeg("-f lavfi -i sine=d=1 -c:a flac '" + path + "'")) return {};
    const std::string in = tagtest::fileBytes(path);
    std::vector<std::pair<int, std::string>> blocks;
    // Skips the four-byte fLaC marker.
    std::size_t at = 4;
    // Each metadata block starts with a byte holding the last-block flag in its top bit and the
    // type below, then a three-byte size. The loop stops after the flagged block or when no full
    // header is left.
    for (bool last = false; !last && at + 4 <= in.size();) {
        const auto header = static_cast<unsigned char>(in[at]);
        last = (header & 0x80) != 0;
        // The bytes are made unsigned before shifting, because a plain char of 0x80 or more may be
        // negative and would spoil the sum. Bytes 00 01 2C give 300.
        const std::size_t size = (std::size_t(std::uint8_t(in[at + 1])) << 16) |
                                 (std::size_t(std::uint8_t(in[at + 2])) << 8) | std::uint8_t(in[at + 3]);
        // Type 4 is the Vorbis comment. The new blocks take its place in the order, so STREAMINFO
        // stays first as FLAC requires.
        if ((header & 0x7F) == 4) {
            for (const std::string& c : comments) blocks.emplace_back(4, c);
        } else {
            blocks.emplace_back(header & 0x7F, in.substr(at + 4, size));
        }
        at += 4 + size;
    }
    std::string out = "fLaC";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The old flags were masked off above, because a replacement can change which block is
        // last. A comment block in last place gets 0x04 | 0x80 = 0x84.
        const int last = i + 1 == blocks.size() ? 0x80 : 0;
        out += static_cast<char>(blocks[i].first | last) +
               bigEndian(static_cast<std::uint32_t>(blocks[i].second.size()), 3) + blocks[i].second;
    }
    // After the loop, `at` points behind the last metadata block, so the audio frames are copied
    // unchanged.
    return out + in.substr(at);
}

// Frames TagLib 1.x drops from a v2.3 tag (RVAD, EQUA, TSIZ), converts (TYER) or
// re-renders without their terminating NUL (TIT2).
const std::vector<std::string> kOldFrames = {
    frame(3, "TIT2", std::string("\0Kadrel Title\0", 14)),
    frame(3, "RVAD", std::string("\x03\x10\x01\x00\x02\x00", 6)),
    frame(3, "EQUA", std::string("\x10\x80\x40\x00\x20", 5)),
    frame(3, "TSIZ",
          std::string("\0"
                      "123456",
                      7)),
    frame(3, "TYER",
          std::string("\0"
                      "2001",
                      5)),
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// build returns the bytes of the whole file, or an empty string when it fails. lostItem goes to
// std::string::find, so it must not be null, and an empty one would match any reason.
struct PreservationCase {
    const char* name;
    const char* extension;
    std::function<std::string(const tagtest::TempFolder&)> build;
    TagWriteOutcome expected;
    std::vector<std::string> keptBytes;  // Written: each must still be in the file
    const char* lostItem;                // Unsupported: named in the reason
};

void PrintTo(const PreservationCase& c, std::ostream* out) { *out << c.name; }

// The first case copies kOldFrames while this array is being built, so kOldFrames must stay
// defined above it; objects in one file are initialised in order.
const PreservationCase kCases[] = {
    {"Id3v23FramesOfOlderVersionsAreKeptVerbatim", "mp3",
     [](const tagtest::TempFolder& f) { return id3Tag(3, joined(kOldFrames)) + untaggedMp3(f); },
     TagWriteOutcome::Written, kOldFrames, ""},
    {"Id3v24TextWithTerminatingNulIsKeptVerbatim",
     "mp3",
     [](const tagtest::TempFolder& f) {
         // Lengths are given because the payloads contain zero bytes that would otherwise end the
         // string: one encoding byte, six letters and the NUL make 8. The leading 03 marks UTF-8
         // text.
         return id3Tag(4, frame(4, "TIT2", std::string("\x03Kadrel\0", 8)) +
                              frame(4, "TSSE", std::string("\x03Lavf\0", 6))) +
                untaggedMp3(f);
     },
     TagWriteOutcome::Written,
     {frame(4, "TIT2", std::string("\x03Kadrel\0", 8)), frame(4, "TSSE", std::string("\x03Lavf\0", 6))},
     ""},
    {"Id3v23GenreByNumberWouldBeNormalised",
     "mp3",
     [](const tagtest::TempFolder& f) {
         // The leading zero marks Latin-1 text, and (17)Rock is a genre given as number and name.
         // The reason must name TCON and not the plain TIT2 beside it.
         return id3Tag(3,
                       frame(3, "TIT2", std::string("\0Kadrel", 7)) + frame(3, "TCON", std::string("\0(17)Rock", 9))) +
                untaggedMp3(f);
     },
     TagWriteOutcome::Unsupported,
     {},
     "ID3v2 frame TCON"},
    {"EncryptedFrameWouldLoseItsFlag",
     "mp3",
     [](const tagtest::TempFolder& f) {
         // In the second flag byte of a v2.4 frame, 04 marks the frame as encrypted. Without the
         // explicit length 2 the flags would be an empty string.
         return id3Tag(4, frame(4, "TIT2", std::string("\x03Kadrel", 7)) +
                              frame(4, "TXXX", std::string("\x80secret-bytes", 13), std::string("\x00\x04", 2))) +
                untaggedMp3(f);
     },
     TagWriteOutcome::Unsupported,
     {},
     "ID3v2 frame TXXX"},
    {"SecondId3v2TagWouldBeLost",
     "mp3",
     [](const tagtest::TempFolder& f) {
         // Two complete tags stand back to back, each with its own header and padding; the reason
         // names the second by its position.
         return id3Tag(3, frame(3, "TIT2", std::string("\0First", 6))) +
                id3Tag(3, frame(3, "TPE1", std::string("\0Second", 7))) + untaggedMp3(f);
     },
     TagWriteOutcome::Unsupported,
     {},
     "ID3v2 tag 2"},
    {"Id3v22TagWouldBeConverted",
     "mp3",
     [](const tagtest::TempFolder& f) {
         // The expected reason uses the three-letter id as stored in v2.2, not its four-letter
         // successor.
         return id3Tag(2, frame(2, "TT2", std::string("\0Old title", 10)) +
                              frame(2, "TP1", std::string("\0Old artist", 11))) +
                untaggedMp3(f);
     },
     TagWriteOutcome::Unsupported,
     {},
     "ID3v2 frame TP1"},
    {"WavSecondId3ChunkWouldBeDeleted",
     "wav",
     [](const tagtest::TempFolder& f) {
         // The chunk ids differ only in case, and each chunk holds a full tag. The second is 10 +
         // 17 + 32 = 59 bytes long, so riffChunk pads it.
         return wavWithChunks(f, riffChunk("ID3 ", id3Tag(3, frame(3, "TIT2", std::string("\0First", 6)))) +
                                     riffChunk("id3 ", id3Tag(3, frame(3, "TPE1", std::string("\0Second", 7)))));
     },
     TagWriteOutcome::Unsupported,
     {},
     "ID3v2 tag 2"},
    {"FlacVorbisCommentFieldsAreKept",
     "flac",
     [](const tagtest::TempFolder& f) {
         // Vorbis field names ignore case, so this file has two values for one field. The
         // lower-case entry is not among the kept bytes, so the case does not insist on its
         // spelling; the vendor text is checked as well.
         return flacWithComments(f, {vorbisComment({"TITLE=Kadrel", "title=second title", "MOOD=calm"})});
     },
     TagWriteOutcome::Written,
     {"TITLE=Kadrel", "MOOD=calm", "kadrel-test"},
     ""},
    {"FlacSecondVorbisCommentWouldBeLost",
     "flac",
     [](const tagtest::TempFolder& f) {
         // Makes two comment blocks, one for each element; the reason must name the field held by
         // the second.
         return flacWithComments(f, {vorbisComment({"TITLE=First"}), vorbisComment({"ARTIST=Second"})});
     },
     TagWriteOutcome::Unsupported,
     {},
     "Vorbis comment ARTIST"},
    {"Mp4KeysStyleMetadataWouldBeLost",
     "m4a",
     [](const tagtest::TempFolder& f) {
         // use_metadata_tags makes ffmpeg store metadata under named keys, which also allows a
         // free name such as mykey. The failure path spells out std::string because the lambda's
         // return type is deduced and {} has none.
         const std::string path = f.file("keys.m4a");
         if (!tagtest::runFfmpeg("-f lavfi -i sine=d=1 -c:a aac -movflags use_metadata_tags -metadata title=Kadrel "
                                 "-metadata mykey=custom '" +
                                 path + "'"))
             return std::string();
         return tagtest::fileBytes(path);
     },
     TagWriteOutcome::Unsupported,
     {},
     "MP4 item"},
};

class TagPreservation : public ::testing::TestWithParam<PreservationCase> {};

// The bytes from build stay in memory as the reference for the comparisons after tagging.
TEST_P(TagPreservation, EveryOtherTagByteIsKeptOrTheFileIsLeftAlone) {
    const PreservationCase& c = GetParam();
    tagtest::TempFolder folder;
    const std::string bytes = c.build(folder);
    ASSERT_FALSE(bytes.empty()) << "the base file could not be made";
    const std::string path = folder.file(std::string("track.") + c.extension);
    tagtest::writeBytes(path, bytes);

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path, 120, false);
    // Stops the test on a wrong outcome, since the checks below differ by outcome.
    ASSERT_EQ(r.outcome, c.expected) << r.reason;
    // Applies to both outcomes: a refused file must leave no temporary behind either.
    EXPECT_TRUE(tagtest::leftoverTemporaries(folder.path()).empty());
    if (c.expected == TagWriteOutcome::Written) {
        const kadrel::BpmTagReading tagged = kadrel::readBpmTag(path);
        EXPECT_EQ(tagged.value.bpm, 120) << tagged.reason;
        const std::string after = tagtest::fileBytes(path);
        // Looks for the bytes anywhere in the file, so frames may move or change order as long as
        // each stays whole.
        for (const std::string& kept : c.keptBytes)
            EXPECT_NE(after.find(kept), std::string::npos) << "lost frame " << kept.substr(0, 4);
    } else {
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(r.reason.rfind("its tags hold data that would not be kept (", 0), 0u) << r.reason;
        EXPECT_NE(r.reason.find(c.lostItem), std::string::npos) << r.reason;
        // Compares the whole file, so a refusal may not alter even padding or length.
        EXPECT_EQ(tagtest::fileBytes(path), bytes);
    }
}

// The case name becomes the test name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Files, TagPreservation, ::testing::ValuesIn(kCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
