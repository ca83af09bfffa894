// A test with one FLAC track made fresh in a folder of its own, and the check that
// the tag writer left it alone: the file byte for byte as made, and no temporary
// beside it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/tags/TagFixtures.h"

namespace tagtest {

// FLAC: ffmpeg's own encoder, always there.
inline const FormatCase kFlac{"Flac",      "flac",      kadrel::AudioContainer::Flac, "flac", "-c:a flac",
                              Cover::None, Finish::None};

class FlacTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.file("track.flac");
        ASSERT_TRUE(makeTrack(kFlac, path_));
        original_ = fileBytes(path_);
    }

    // The file is exactly as made, and no temporary file was left in its folder.
    void expectLeftAlone() {
        EXPECT_EQ(fileBytes(path_), original_);
        EXPECT_TRUE(leftoverTemporaries(folder_.path()).empty());
    }

    TempFolder folder_;
    std::string path_;
    std::string original_;
};

}  // namespace tagtest
