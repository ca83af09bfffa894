/*
 * Checks how a path is judged to be audio or not: classifyExtension goes by the name alone, and
 * looksLikeAudio turns to the content only when the extension is unknown. The first two tests need
 * no files; the last one makes them in a temporary folder under names that say nothing.
 */
#include <gtest/gtest.h>

#include "host/cli/decode/AudioProbe.h"
#include "tests/decode/DecodeFixtures.h"

namespace {

using decodetest::loopBytes;
using decodetest::runFfmpeg;
using decodetest::TempFolder;
using decodetest::writeBytes;
using kadrel::ExtensionKind;

struct ExtensionCase {
    const char* path;
    ExtensionKind kind;
};

TEST(AudioProbe, ExtensionDecidesTheUsualFiles) {
    // Case is ignored and only the last part of the path counts, so the dot in the folder
    // album.flac does not. A name that merely starts with a dot, or ends in one, has no extension.
    const ExtensionCase cases[] = {
        {"/music/a/Song.MP3", ExtensionKind::Audio},
        {"track.flac", ExtensionKind::Audio},
        {"x.Opus", ExtensionKind::Audio},
        {"x.aifc", ExtensionKind::Audio},
        {"x.m4a", ExtensionKind::Audio},
        {"x.webm", ExtensionKind::Audio},
        {"/music/cover.JPG", ExtensionKind::NotAudio},
        {"album.cue", ExtensionKind::NotAudio},
        {"list.m3u8", ExtensionKind::NotAudio},
        {"notes.txt", ExtensionKind::NotAudio},
        {"noextension", ExtensionKind::Unknown},
        {"/music/album.flac/readme", ExtensionKind::Unknown},
        {"/music/.mp3", ExtensionKind::Unknown},
        {"trailing.", ExtensionKind::Unknown},
        {"take.bin", ExtensionKind::Unknown},
    };
    for (const ExtensionCase& c : cases) EXPECT_EQ(kadrel::classifyExtension(c.path), c.kind) << c.path;
}

TEST(AudioProbe, ExtensionDecidesWithoutOpeningTheFile) {
    // The file does not exist, so only its name can give true. The .bin path below has to be
    // opened, and failing that gives false.
    EXPECT_TRUE(kadrel::looksLikeAudio("/nowhere/absent.mp3"));
    EXPECT_FALSE(kadrel::looksLikeAudio("/nowhere/absent.jpg"));
    EXPECT_FALSE(kadrel::looksLikeAudio("/nowhere/absent.bin"));
}

// Files whose extension says nothing are probed by their content.
TEST(AudioProbe, ContentDecidesOtherFiles) {
    TempFolder folder;
    const std::string wav = folder.file("source.wav");
    ASSERT_TRUE(testaudio::writeWav(wav, loopBytes(22050, 1, 16, 0.5), 22050, 1, 16));

    const std::string wavRenamed = folder.file("take01.bin");
    decodetest::fs::copy_file(wav, wavRenamed);
    EXPECT_TRUE(kadrel::looksLikeAudio(wavRenamed));

    writeBytes(folder.file("README"), std::vector<std::uint8_t>(200, 'a'));
    EXPECT_FALSE(kadrel::looksLikeAudio(folder.file("README")));
    writeBytes(folder.file("empty.dat"), {});
    EXPECT_FALSE(kadrel::looksLikeAudio(folder.file("empty.dat")));
    decodetest::fs::create_directory(folder.file("folder.dat"));
    EXPECT_FALSE(kadrel::looksLikeAudio(folder.file("folder.dat")));

    const std::string mp3 = folder.file("noextension");
    // An if, not a skip, so that a missing encoder does not drop the checks that follow. The
    // format is forced with -f because the name gives ffmpeg no hint.
    if (runFfmpeg(wav, "-c:a libmp3lame -f mp3", mp3)) {
        EXPECT_TRUE(kadrel::looksLikeAudio(mp3));
    }
    const std::string flac = folder.file("track.xyz");
    if (runFfmpeg(wav, "-c:a flac -f flac", flac)) {
        EXPECT_TRUE(kadrel::looksLikeAudio(flac));
    }
    const std::string tagged = folder.file("tagged");
    if (decodetest::makeMp3WithCover(folder, wav, tagged)) {
        // Checks the test file itself. Half a second of MP3 takes only a few kilobytes, so this
        // size means that the cover makes up most of the file and the probe has to cope with a
        // large tag.
        EXPECT_GT(decodetest::fs::file_size(tagged), 64u * 1024u);
        EXPECT_TRUE(kadrel::looksLikeAudio(tagged));
    }
    const std::string image = folder.file("cover.dat");
    if (decodetest::ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 -c:v png -f image2", image)) {
        // FFmpeg can open a PNG and finds a video stream in it, so a readable stream is not
        // enough: it has to be audio.
        EXPECT_FALSE(kadrel::looksLikeAudio(image));
    }
}

}  // namespace
