// The tag writer never damages a file: what it cannot or may not tag stays byte
// for byte as it was, a failed write leaves nothing behind, and a written file
// replaces the original whole, keeping its permissions, owner and links.
#include "host/cli/tags/BpmTags.h"
#include "tests/tags/FlacTrackFixture.h"
#include "tests/tags/TagFixtures.h"
#include "tests/support/AsUnprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kadrel::AudioContainer;
using kadrel::TagWriteOutcome;
using tagtest::Cover;
using tagtest::Finish;
using tagtest::FormatCase;

using tagtest::kFlac;

// Uses lstat, so a symbolic link would be described itself and not its target. The check is EXPECT
// because ASSERT returns void and cannot be used in a function with a result.
struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

using BpmTagSafety = tagtest::FlacTrackTest;

// Renaming a copy over a file needs write permission on the folder, not on the file, so the writer
// has to honour the 0444 mode itself. Force is on and the superuser is not skipped: neither may
// get past it.
TEST_F(BpmTagSafety, ReadOnlyFileFailsAndIsNotReplaced) {
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    const ino_t inode = statOf(path_).st_ino;

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, true);
    EXPECT_EQ(r.outcome, TagWriteOutcome::Failed);
    EXPECT_NE(r.reason.find("read-only"), std::string::npos) << r.reason;
    expectLeftAlone();
    // Equal bytes alone could come from a copy; the same inode shows that the file was not
    // replaced.
    EXPECT_EQ(statOf(path_).st_ino, inode);
    EXPECT_EQ(statOf(path_).st_mode & 07777, 0444u);
}

TEST_F(BpmTagSafety, FailedWriteLeavesOriginalAndNoTemporary) {
    // A file size limit below the track's size makes writing the tagged copy fail
    // part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG so that the writer can report it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers just the soft limit; the hard limit stays, so an ordinary user can raise the soft one
    // again afterwards.
    small.rlim_cur = original_.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler apply to the whole process, so both are put back before the checks, in
    // this order: the signal stays ignored while the limit is low.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(r.outcome, TagWriteOutcome::Failed);
    EXPECT_NE(r.reason.find("larger than allowed"), std::string::npos) << r.reason;
    expectLeftAlone();
}

TEST_F(BpmTagSafety, TemporaryInSameFolderIsRenamedOverOriginal) {
    // Differs from 0600 and 0644, modes a new file often gets, so a mode that was not copied over
    // shows up.
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    // Giving a file to another owner takes the superuser; other users still check that the owner
    // stays their own.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path_.c_str(), 4321, 8765), 0);  // an owner that is not ours
    }
    const struct stat before = statOf(path_);

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
    ASSERT_EQ(r.outcome, TagWriteOutcome::Written) << r.reason;
    const struct stat after = statOf(path_);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
    EXPECT_EQ(after.st_dev, before.st_dev);  // made in the same folder's file system
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_TRUE(tagtest::leftoverTemporaries(folder_.path()).empty());
}

TEST_F(BpmTagSafety, SymbolicLinkKeepsPointingAtTaggedTarget) {
    const fs::path links = fs::path(folder_.path()) / "links";
    fs::create_directory(links);
    const fs::path link = links / "link.flac";
    // The relative target is resolved from links/, not from the current folder. As link and target
    // lie in different folders, a temporary left in either would be found below.
    fs::create_symlink("../track.flac", link);

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(link.string(), 120, false);
    ASSERT_EQ(r.outcome, TagWriteOutcome::Written) << r.reason;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../track.flac"));
    EXPECT_EQ(kadrel::readBpmTag(path_).value.bpm, 120);
    EXPECT_TRUE(tagtest::leftoverTemporaries(folder_.path()).empty());
    EXPECT_TRUE(tagtest::leftoverTemporaries(links.string()).empty());
}

// Written by a user without privileges, who may write the file but not into its
// folder, so that the folder's mode counts even when the tests run as root.
TEST_F(BpmTagSafety, FolderWithoutWritePermissionFails) {
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
    const testsupport::UnprivilegedRun run = testsupport::asUnprivileged([&]() -> std::string {
        if (::access(path_.c_str(), W_OK) != 0) return "unreachable";
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
        if (r.outcome != TagWriteOutcome::Failed) return "the tag was written";
        if (r.reason.find("permission denied") == std::string::npos) return "the reason was: " + r.reason;
        return "";
    });
    ::chmod(folder_.path().c_str(), 0755);
    ASSERT_TRUE(run.ran) << run.failure;
    if (run.failure == "unreachable") GTEST_SKIP() << "user 65534 cannot reach " << folder_.path();
    EXPECT_EQ(run.failure, "");
    expectLeftAlone();
}

TEST_F(BpmTagSafety, TempoOutsideWhatTagsHoldFails) {
    // Force does not lift the range: zero, a negative tempo and the first value above
    // kMaxTaggedBpm are refused.
    for (int bpm : {0, -120, kadrel::kMaxTaggedBpm + 1}) {
        EXPECT_EQ(kadrel::writeBpmTag(path_, bpm, true).outcome, TagWriteOutcome::Failed) << bpm;
    }
    expectLeftAlone();
}

// Containers we recognise but do not tag are reported and left alone.
TEST(BpmTagUnsupported, ContainerWithoutBpmTagIsLeftAlone) {
    // WAV is taggable when it already carries an ID3v2 tag, as WavWithId3 in the round-trip test
    // does; the one made here has none.
    const FormatCase cases[] = {
        {"Adts", "aac", AudioContainer::AdtsAac, "aac", "-c:a aac -f adts", Cover::None, Finish::None},
        {"WavWithoutId3", "wav", AudioContainer::Wav, "pcm_s16le", "-c:a pcm_s16le", Cover::None, Finish::None},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        tagtest::TempFolder folder;
        const std::string path = folder.file(std::string("track.") + c.extension);
        ASSERT_TRUE(tagtest::makeTrack(c, path));
        const std::string original = tagtest::fileBytes(path);

        const kadrel::BpmTagReading read = kadrel::readBpmTag(path);
        EXPECT_TRUE(read.ok) << read.reason;
        EXPECT_FALSE(read.supported);
        EXPECT_EQ(read.container, c.container);

        const kadrel::TagWriteResult r = kadrel::writeBpmTag(path, 120, true);
        EXPECT_EQ(r.outcome, TagWriteOutcome::Unsupported);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(tagtest::fileBytes(path), original);
        EXPECT_TRUE(tagtest::leftoverTemporaries(folder.path()).empty());
    }
}

// Files that are not what they claim, or not files at all, fail with a reason.
TEST(BpmTagUnusable, NotAValidFileFailsWithReason) {
    tagtest::TempFolder folder;
    const std::string flac = folder.file("whole.flac");
    ASSERT_TRUE(tagtest::makeTrack(kFlac, flac));
    const std::string flacBytes = tagtest::fileBytes(flac);
    struct Case {
        const char* name;
        std::string bytes;  // written to `name` unless null-named below
        const char* reasonPart;
    };
    // The text fails at sniffing. The mp3 extension sends 4000 x bytes to the MPEG reader, which
    // rejects them. The cut FLAC keeps its fLaC marker and the 42 bytes through STREAMINFO, but
    // loses what follows byte 60.
    const Case cases[] = {
        {"notes.txt", "a shopping list, not audio", "not an audio file"},
        {"fake.mp3", std::string(4000, 'x'), "not a valid MP3"},
        {"cut.flac", flacBytes.substr(0, 60), "not a valid FLAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        tagtest::writeBytes(path, c.bytes);
        const kadrel::BpmTagReading read = kadrel::readBpmTag(path);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.reason.find(c.reasonPart), std::string::npos) << read.reason;
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(path, 120, true);
        EXPECT_EQ(r.outcome, TagWriteOutcome::Failed);
        EXPECT_NE(r.reason.find(c.reasonPart), std::string::npos) << r.reason;
        EXPECT_EQ(tagtest::fileBytes(path), c.bytes);
    }
    // A missing file and a folder have to give a reason as well; its wording is left open.
    for (const std::string& path : {folder.file("missing.flac"), folder.path()}) {
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(path, 120, true);
        EXPECT_EQ(r.outcome, TagWriteOutcome::Failed) << path;
        EXPECT_FALSE(r.reason.empty());
        EXPECT_FALSE(kadrel::readBpmTag(path).ok);
    }
    EXPECT_TRUE(tagtest::leftoverTemporaries(folder.path()).empty());
}

}  // namespace
