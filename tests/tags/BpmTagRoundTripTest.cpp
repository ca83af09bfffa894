// Tagging real files of every container we tag: the tempo reads back, and every
// other tag field, the pictures and the decoded audio are as they were.
#include "host/cli/tags/BpmTags.h"
#include "tests/tags/TagFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kadrel::AudioContainer;
using kadrel::BpmTagState;
using kadrel::TagWriteOutcome;
using tagtest::Cover;
using tagtest::Finish;
using tagtest::FormatCase;

// The order matters: BpmTagHandSet picks rows 0, 2, 3 and 5 by index, so a new row belongs at the
// end or those indices must move with it. The first field becomes part of the test's name, so it
// has to be unique and made of letters and digits.
const FormatCase kFormats[] = {
    {"Mp3", "mp3", AudioContainer::Mpeg, "libmp3lame", "-c:a libmp3lame -b:a 128k", Cover::AttachedStream,
     Finish::None},
    {"Mp3Id3v1Only", "mp3", AudioContainer::Mpeg, "libmp3lame", "-c:a libmp3lame -write_id3v1 1", Cover::None,
     Finish::StripId3v2},
    {"Flac", "flac", AudioContainer::Flac, "flac", "-c:a flac", Cover::AttachedStream, Finish::None},
    {"OggVorbis", "ogg", AudioContainer::OggVorbis, "libvorbis", "-c:a libvorbis", Cover::VorbisComment, Finish::None},
    {"Opus", "opus", AudioContainer::OggOpus, "libopus", "-c:a libopus", Cover::VorbisComment, Finish::None},
    {"M4a", "m4a", AudioContainer::Mp4, "aac", "-c:a aac", Cover::AttachedStream, Finish::None},
    // moov before mdat: growing the tag moves the audio, so chunk offsets must follow.
    {"M4aFastStart", "m4a", AudioContainer::Mp4, "aac", "-c:a aac -movflags +faststart", Cover::AttachedStream,
     Finish::None},
    {"AiffWithId3", "aiff", AudioContainer::Aiff, "pcm_s16be", "-c:a pcm_s16be -write_id3v2 1", Cover::AttachedStream,
     Finish::None},
    {"WavWithId3", "wav", AudioContainer::Wav, "pcm_s16le", "-c:a pcm_s16le", Cover::None, Finish::AddId3v2},
};

// GoogleTest builds a new fixture for each test and format, so every run starts from a freshly
// made, untagged track in its own folder and no test sees another's tag.
class BpmTagRoundTrip : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override {
        const FormatCase& f = GetParam();
        // Skipping, or a failed ASSERT, in SetUp also keeps the test body from running, so the
        // bodies can rely on the track and both baselines being there.
        if (!tagtest::hasEncoder(f.encoder)) {
            GTEST_SKIP() << "ffmpeg has no " << f.encoder << " encoder";
        }
        path_ = folder_.file(std::string("track.") + f.extension);
        ASSERT_TRUE(tagtest::makeTrack(f, path_));
        // Both baselines are taken before any tagging and stay as they are, so later checks
        // compare with the untouched track even after several writes.
        before_ = tagtest::snapshotTags(path_, f.container);
        audioBefore_ = tagtest::decodedAudioMd5(path_);
        // An empty checksum would equal another empty one, and the audio comparison would then
        // pass without having compared anything.
        ASSERT_FALSE(audioBefore_.empty());
        ASSERT_EQ(before_.fields["TITLE"], std::vector<std::string>{tagtest::kTitle});
        // The cover comes either from the encoding step or from the ID3v2 tag added afterwards:
        // the WAV row has Cover::None yet expects one picture, while the ID3v1-only MP3 expects
        // none.
        const bool hasCover = f.cover != Cover::None || f.finish == Finish::AddId3v2;
        ASSERT_EQ(before_.pictures.size(), hasCover ? 1u : 0u);
    }

    // Everything but the tempo is as it was before any tagging.
    void expectUntouchedApartFromTempo() {
        // This can hold after a write only because the snapshot leaves the tempo out; expectTempo
        // checks that separately.
        EXPECT_EQ(tagtest::snapshotTags(path_, GetParam().container), before_);
        EXPECT_EQ(tagtest::decodedAudioMd5(path_), audioBefore_);
        EXPECT_TRUE(tagtest::leftoverTemporaries(folder_.path()).empty());
    }

    // Reads the file afresh, so it proves what reached the disk rather than what the writer
    // reported.
    void expectTempo(int bpm) {
        const kadrel::BpmTagReading r = kadrel::readBpmTag(path_);
        EXPECT_TRUE(r.ok) << r.reason;
        EXPECT_TRUE(r.supported);
        EXPECT_EQ(r.container, GetParam().container);
        EXPECT_EQ(r.value.state, BpmTagState::Number);
        EXPECT_EQ(r.value.bpm, bpm);
    }

    tagtest::TempFolder folder_;
    std::string path_;
    tagtest::TagSnapshot before_;
    std::string audioBefore_;
};

TEST_P(BpmTagRoundTrip, WritesTempoAndKeepsEverythingElse) {
    const kadrel::BpmTagReading untagged = kadrel::readBpmTag(path_);
    EXPECT_TRUE(untagged.supported) << untagged.reason;
    EXPECT_EQ(untagged.value.state, BpmTagState::Absent);

    // With force false, the write goes through because the track has no tempo yet.
    const kadrel::TagWriteResult written = kadrel::writeBpmTag(path_, 120, false);
    ASSERT_EQ(written.outcome, TagWriteOutcome::Written) << written.reason;
    EXPECT_EQ(written.previous.state, BpmTagState::Absent);
    expectTempo(120);
    expectUntouchedApartFromTempo();

    // The stamp is the tagged file's own, as the file system reports it.
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(written.stamp.has_value());
    // Seconds are scaled to nanoseconds in 64 bits before the remainder is added: 5 s and 7 ns
    // give 5000000007.
    EXPECT_EQ(written.stamp->modifiedNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(written.stamp->size, static_cast<std::uint64_t>(st.st_size));
}

TEST_P(BpmTagRoundTrip, KeepsTaggedTempoUnlessForced) {
    ASSERT_EQ(kadrel::writeBpmTag(path_, 120, false).outcome, TagWriteOutcome::Written);
    // Comparing whole files also catches a rewrite that would leave the same tags behind.
    const std::string tagged = tagtest::fileBytes(path_);

    const kadrel::TagWriteResult kept = kadrel::writeBpmTag(path_, 99, false);
    EXPECT_EQ(kept.outcome, TagWriteOutcome::Kept);
    EXPECT_EQ(kept.previous.bpm, 120);
    EXPECT_EQ(tagtest::fileBytes(path_), tagged);

    // 99 replaces 120, and the result is still compared with the track from before the first
    // write, so damage from either write shows.
    const kadrel::TagWriteResult forced = kadrel::writeBpmTag(path_, 99, true);
    ASSERT_EQ(forced.outcome, TagWriteOutcome::Written) << forced.reason;
    EXPECT_EQ(forced.previous.bpm, 120);
    expectTempo(99);
    expectUntouchedApartFromTempo();

    // Forcing the tempo the file already holds rewrites nothing.
    const std::string retagged = tagtest::fileBytes(path_);
    EXPECT_EQ(kadrel::writeBpmTag(path_, 99, true).outcome, TagWriteOutcome::Kept);
    EXPECT_EQ(tagtest::fileBytes(path_), retagged);
}

INSTANTIATE_TEST_SUITE_P(Formats, BpmTagRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A BPM tag another program (or a person) put there is what the tag writer meets in
// a real library; ffmpeg sets it here so the value does not come from our writer.
struct HandSetCase {
    const char* what;
    FormatCase format;
    const char* metadata;
    // The state and bpm that readBpmTag must report; a Text value goes with a bpm of 0.
    BpmTagState state;
    int bpm;
    // What writing 120 without force must give: Kept for any tag present, even unreadable text,
    // but Written over a zero.
    TagWriteOutcome withoutForce;
};

TEST(BpmTagHandSet, ForeignTagIsReadAndKeptUnlessForced) {
    const FormatCase mp3 = kFormats[0], flac = kFormats[2], ogg = kFormats[3], m4a = kFormats[5];
    const HandSetCase cases[] = {
        {"mp3 TBPM", mp3, "-metadata TBPM=99", BpmTagState::Number, 99, TagWriteOutcome::Kept},
        {"flac text", flac, "-metadata BPM=fast", BpmTagState::Text, 0, TagWriteOutcome::Kept},
        {"ogg fraction", ogg, "-metadata BPM=127.5", BpmTagState::Text, 0, TagWriteOutcome::Kept},
        {"m4a tmpo", m4a, "-metadata tmpo=99", BpmTagState::Number, 99, TagWriteOutcome::Kept},
        {"mp3 zero means unknown", mp3, "-metadata TBPM=0", BpmTagState::Number, 0, TagWriteOutcome::Written},
    };
    for (const HandSetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves on to the next case, as GTEST_SKIP would leave the whole test.
        if (!tagtest::hasEncoder(c.format.encoder)) {
            continue;
        }
        tagtest::TempFolder folder;
        const std::string path = folder.file(std::string("hand.") + c.format.extension);
        ASSERT_TRUE(tagtest::makeTrack(c.format, path, c.metadata));
        const kadrel::BpmTagReading r = kadrel::readBpmTag(path);
        EXPECT_EQ(r.value.state, c.state);
        EXPECT_EQ(r.value.bpm, c.bpm);

        const std::string original = tagtest::fileBytes(path);
        const kadrel::TagWriteResult first = kadrel::writeBpmTag(path, 120, false);
        EXPECT_EQ(first.outcome, c.withoutForce) << first.reason;
        if (c.withoutForce == TagWriteOutcome::Kept) {
            // The writer reports the kept value just as the reader saw it, such as "127.5".
            EXPECT_EQ(first.previous.text, r.value.text);
            EXPECT_EQ(tagtest::fileBytes(path), original);
            EXPECT_EQ(kadrel::writeBpmTag(path, 120, true).outcome, TagWriteOutcome::Written);
        }
        // Both paths end here at 120: the zero row through the unforced write, the others through
        // the forced one.
        EXPECT_EQ(kadrel::readBpmTag(path).value.bpm, 120);
    }
}

}  // namespace
