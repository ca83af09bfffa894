// Someone who may write the folder of a file being tagged swaps names between the
// tag writer's steps: the file, its folder or the temporary copy for a link to
// another file (an audio file, so that a writer that followed the link would tag
// it). Whatever is swapped, and when, that other file stays byte for byte as it was.
// And run as root, the writer refuses folders that other users may write.
#include "host/cli/tags/AtomicReplace.h"
#include "host/cli/tags/BpmTags.h"
#include "tests/tags/FlacTrackFixture.h"
#include "tests/tags/TagFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kadrel::TagWriteOutcome;
using kadrel::TagWriteStep;
using tagtest::kFlac;

// music/track.flac, the file to tag, and victim/track.flac, the file an attacker
// would have tagged in its place.
class SwapAttempt : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string made = root_.file("made.flac");
        ASSERT_TRUE(tagtest::makeTrack(kFlac, made));
        original_ = tagtest::fileBytes(made);
        reset();
    }
    void TearDown() override { kadrel::setTagWriteStepHook({}); }

    // Both folders afresh, each with the untagged track.
    void reset() const {
        for (const fs::path& p : {music(), moved(), victimFolder()}) fs::remove_all(p);
        fs::create_directory(music());
        fs::create_directory(victimFolder());
        tagtest::writeBytes(track(), original_);
        tagtest::writeBytes(victim(), original_);
    }

    fs::path music() const { return fs::path(root_.path()) / "music"; }
    fs::path moved() const { return fs::path(root_.path()) / "music-moved"; }
    fs::path victimFolder() const { return fs::path(root_.path()) / "victim"; }
    std::string track() const { return (music() / "track.flac").string(); }
    std::string victim() const { return (victimFolder() / "track.flac").string(); }

    // The folder moves away and a link to the victim's folder takes its name.
    void swapFolder() const {
        fs::rename(music(), moved());
        fs::create_directory_symlink(victimFolder(), music());
    }
    // The file moves away and a link to the victim takes its name.
    void swapFile() const {
        fs::rename(track(), music() / "moved.flac");
        fs::create_symlink(victim(), track());
    }
    // The temporary copy moves away and a link to the victim takes its name.
    void swapTemporary() const {
        const std::vector<std::string> temporaries = tagtest::leftoverTemporaries(music().string());
        ASSERT_EQ(temporaries.size(), 1u);
        const fs::path name = music() / temporaries.front();
        fs::rename(name, music() / "moved-copy");
        fs::create_symlink(victim(), name);
    }

    tagtest::TempFolder root_;
    std::string original_;
};

TEST_F(SwapAttempt, NothingButTheMeasuredFileIsEverTagged) {
    enum class Swap { Folder, File, Temporary };
    struct Case {
        const char* name;
        std::optional<TagWriteStep> step;  // none: before the write starts
        Swap swap;
        bool expectMeasured;  // the request names the file as measured
        TagWriteOutcome outcome;
        const char* reasonPart;
    };
    const Case cases[] = {
        {"file before the write", std::nullopt, Swap::File, true, TagWriteOutcome::Failed, "no longer the file"},
        {"folder once resolved", TagWriteStep::Resolved, Swap::Folder, false, TagWriteOutcome::Failed,
         "replaced by a link"},
        {"file once resolved", TagWriteStep::Resolved, Swap::File, false, TagWriteOutcome::Failed,
         "replaced by a link"},
        {"file once opened", TagWriteStep::Opened, Swap::File, false, TagWriteOutcome::Failed, "replaced"},
        {"temporary once copied", TagWriteStep::Copied, Swap::Temporary, false, TagWriteOutcome::Failed,
         "temporary copy"},
        {"temporary once tagged", TagWriteStep::Tagged, Swap::Temporary, false, TagWriteOutcome::Failed,
         "temporary copy"},
        {"file once tagged", TagWriteStep::Tagged, Swap::File, false, TagWriteOutcome::Failed, "replaced"},
        // The write stays with the folder it opened, wherever that folder went.
        {"folder once opened", TagWriteStep::Opened, Swap::Folder, false, TagWriteOutcome::Written, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        struct stat measured {};
        ASSERT_EQ(::stat(track().c_str(), &measured), 0);
        const auto swap = [&] {
            if (c.swap == Swap::Folder) swapFolder();
            if (c.swap == Swap::File) swapFile();
            if (c.swap == Swap::Temporary) swapTemporary();
        };
        if (!c.step) swap();
        bool swapped = !c.step.has_value();
        kadrel::setTagWriteStepHook([&](TagWriteStep step) {
            if (!swapped && c.step == step) {
                swapped = true;
                swap();
            }
        });
        kadrel::TagWriteRequest request{track(), 120, false, std::nullopt, std::nullopt, nullptr};
        if (c.expectMeasured)
            request.expected = kadrel::FileNode{static_cast<std::uint64_t>(measured.st_dev),
                                                static_cast<std::uint64_t>(measured.st_ino)};
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(request);
        kadrel::setTagWriteStepHook({});

        EXPECT_TRUE(swapped);
        EXPECT_EQ(r.outcome, c.outcome) << r.reason;
        EXPECT_NE(r.reason.find(c.reasonPart), std::string::npos) << r.reason;
        EXPECT_TRUE(tagtest::fileBytes(victim()) == original_) << "the victim was changed";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(victim())));
        EXPECT_TRUE(tagtest::leftoverTemporaries(victimFolder().string()).empty());
        if (c.outcome == TagWriteOutcome::Written) {
            EXPECT_EQ(kadrel::readBpmTag((moved() / "track.flac").string()).value.bpm, 120);
        } else if (c.swap == Swap::Temporary) {
            // The name still holds the file as it was; the attacker's link is theirs.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(track())));
            EXPECT_TRUE(tagtest::fileBytes(track()) == original_) << "the track was changed";
        }
    }
}

// Run as root: a folder that a user other than root may write is refused, named in
// the reason, before anything is copied; one only root may write is tagged.
TEST_F(SwapAttempt, RootRefusesFoldersOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
        const char* reasonPart;  // empty: written
    };
    const Case cases[] = {
        {0777, 0, 0, "world-writable"},
        {01777, 0, 0, "world-writable"},
        {0775, 0, 4321, "group 4321"},
        {0755, 4321, 0, "user 4321"},
        {0775, 0, 0, ""},
        {0755, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.owner) + ":" + std::to_string(c.group));
        ASSERT_EQ(::chown(music().c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(music().c_str(), c.mode), 0);
        tagtest::writeBytes(track(), original_);
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(track(), 120, false);
        if (*c.reasonPart == 0) {
            EXPECT_EQ(r.outcome, TagWriteOutcome::Written) << r.reason;
            continue;
        }
        EXPECT_EQ(r.outcome, TagWriteOutcome::Failed);
        EXPECT_NE(r.reason.find("refusing to write tags as root in " + music().string() + ": "), std::string::npos)
            << r.reason;
        EXPECT_NE(r.reason.find(c.reasonPart), std::string::npos) << r.reason;
        EXPECT_TRUE(tagtest::fileBytes(track()) == original_) << "the track was changed";
        EXPECT_TRUE(tagtest::leftoverTemporaries(music().string()).empty());
    }
}

// The refusal is root's alone: the file's own user, unprivileged, tags it in a
// world-writable folder, and in one they may write and enter but not read.
TEST_F(SwapAttempt, UnprivilegedUserTagsInAFolderOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run a writer as another user";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    for (const mode_t mode : {0777, 0333}) {
        SCOPED_TRACE(::testing::Message() << "folder mode " << std::oct << mode);
        tagtest::writeBytes(track(), original_);
        ASSERT_EQ(::chown(track().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(music().c_str(), mode), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            if (::access(track().c_str(), W_OK) != 0) ::_exit(4);  // the folder lies out of its reach
            const kadrel::TagWriteResult r = kadrel::writeBpmTag(track(), 120, false);
            ::_exit(r.outcome == TagWriteOutcome::Written ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::chmod(music().c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not become user 65534";
        if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "user 65534 cannot reach " << music();
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was not tagged";
        EXPECT_EQ(kadrel::readBpmTag(track()).value.bpm, 120);
    }
}

}  // namespace
