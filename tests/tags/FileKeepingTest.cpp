// What a tagged file keeps besides its bytes: extended attributes and POSIX ACLs,
// its hard links (refused rather than split), its owner (refused when it cannot be
// kept); and the check that the file was not changed meanwhile, which an edit that
// restores the modification time must not fool.
#include "host/cli/tags/AtomicReplace.h"
#include "host/cli/tags/BpmTags.h"
#include "tests/tags/FlacTrackFixture.h"
#include "tests/tags/TagFixtures.h"

#include <atomic>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using kadrel::AudioContainer;
using kadrel::TagWriteOutcome;
using tagtest::Cover;
using tagtest::Finish;
using tagtest::FormatCase;

using tagtest::kFlac;

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access: owner rw,
// user 65534 rw, owning group r, mask rw, others r.
std::string accessAcl() {
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        return le16(tag) + le16(perm) + le32(id);
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    return le32(2) + entry(0x01, 6, kNoId) + entry(0x02, 6, 65534) + entry(0x04, 4, kNoId) + entry(0x10, 6, kNoId) +
           entry(0x20, 4, kNoId);
}

std::string attribute(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

using FileKeeping = tagtest::FlacTrackTest;

TEST_F(FileKeeping, ExtendedAttributesAndAclAreKept) {
    const std::string acl = accessAcl();
    if (::setxattr(path_.c_str(), "user.kadrel.note", "kept", 4, 0) != 0 ||
        ::setxattr(path_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attributes or ACLs: " << std::strerror(errno);
    }
    const std::string aclBefore = attribute(path_, "system.posix_acl_access");
    struct stat before {};
    ::stat(path_.c_str(), &before);

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
    ASSERT_EQ(r.outcome, TagWriteOutcome::Written) << r.reason;
    EXPECT_EQ(attribute(path_, "user.kadrel.note"), "kept");
    EXPECT_EQ(attribute(path_, "system.posix_acl_access"), aclBefore);
    struct stat after {};
    ::stat(path_.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);  // the group bits are the ACL's mask
}

// A folder whose default ACL was set after the file was made: the new copy would
// inherit it, and the tagged file would grant access the original did not.
TEST_F(FileKeeping, FolderDefaultAclIsNotGivenToTheFile) {
    const std::string acl = accessAcl();
    if (::setxattr(folder_.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no ACLs: " << std::strerror(errno);
    struct stat before {};
    ::stat(path_.c_str(), &before);

    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
    ASSERT_EQ(r.outcome, TagWriteOutcome::Written) << r.reason;
    EXPECT_EQ(attribute(path_, "system.posix_acl_access"), "(none)");
    struct stat after {};
    ::stat(path_.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST_F(FileKeeping, HardLinkedFileIsRefusedUnlessForced) {
    const std::string other = folder_.file("other-name.flac");
    ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);

    const kadrel::TagWriteResult refused = kadrel::writeBpmTag(path_, 120, false);
    EXPECT_EQ(refused.outcome, TagWriteOutcome::Failed);
    EXPECT_NE(refused.reason.find("2 hard links"), std::string::npos) << refused.reason;
    expectLeftAlone();

    const kadrel::TagWriteResult forced = kadrel::writeBpmTag(path_, 120, true);
    EXPECT_EQ(forced.outcome, TagWriteOutcome::Written) << forced.reason;
    EXPECT_EQ(kadrel::readBpmTag(path_).value.bpm, 120);
    EXPECT_EQ(tagtest::fileBytes(other), original_);  // what --force-tags accepts
}

// Run as another user than the file's owner, with write access through the mode:
// the copy could not be given the owner, so the file is not replaced.
TEST_F(FileKeeping, FileWhoseOwnerCannotBeKeptIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run a writer as another user";
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        if (::access(path_.c_str(), W_OK) != 0) ::_exit(4);  // the folder lies out of its reach
        const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false);
        const bool refused = r.outcome == TagWriteOutcome::Failed && r.reason.find("owner") != std::string::npos;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become user 65534";
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "user 65534 cannot reach " << folder_.path();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was not refused";
    expectLeftAlone();
    struct stat st {};
    ::stat(path_.c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(FileKeeping, EditThatRestoresTheModificationTimeCountsAsAChange) {
    kadrel::OriginalFile file;
    std::string reason;
    ASSERT_TRUE(file.open(path_, reason)) << reason;
    ASSERT_TRUE(file.unchangedOnDisk(reason)) << reason;

    // File times come from a coarse clock (a few ms): let it move on past the
    // file's last change first.
    ::usleep(30'000);
    std::string edited = original_;
    edited.back() = static_cast<char>(edited.back() ^ 1);
    const int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
    const struct timespec times[2] = {file.info().st_atim, file.info().st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    EXPECT_FALSE(file.unchangedOnDisk(reason));
    EXPECT_NE(reason.find("changed"), std::string::npos) << reason;
}

}  // namespace

namespace {

TEST_F(FileKeeping, RaisedStopDropsTheWriteAndItsTemporary) {
    const std::atomic<int> stop{SIGINT};
    const kadrel::TagWriteResult r = kadrel::writeBpmTag(path_, 120, false, &stop);
    EXPECT_EQ(r.outcome, TagWriteOutcome::Failed);
    EXPECT_NE(r.reason.find("interrupted"), std::string::npos) << r.reason;
    expectLeftAlone();
}

// Only temporaries of ours that no process holds and that have been still for a
// while are cleared away; a run that holds one is at work on it.
TEST(StaleTemporaries, OnlyUnheldQuietOnesOfOursAreRemoved) {
    struct Case {
        const char* name;
        bool old;
        bool locked;
        bool symlink;
        bool removed;
    };
    const Case cases[] = {
        {".kadrel-tag-aB3xY9", true, false, false, true},   {".kadrel-tag-held01", true, true, false, false},
        {".kadrel-tag-fresh1", false, false, false, false}, {".kadrel-tag-notours.flac", true, false, false, false},
        {".kadrel-tag-link01", true, false, true, false},
    };
    tagtest::TempFolder folder;
    const std::string target = folder.file("target.flac");
    tagtest::writeBytes(target, "not a temporary");
    std::vector<int> held;
    for (const Case& c : cases) {
        const std::string path = folder.file(c.name);
        if (c.symlink) {
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            continue;
        }
        tagtest::writeBytes(path, "left by a killed run");
        if (c.old) {
            const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        if (c.locked) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }
    kadrel::removeStaleTemporaries(folder.path());
    for (const Case& c : cases) {
        struct stat st {};
        EXPECT_EQ(::lstat(folder.file(c.name).c_str(), &st) != 0, c.removed) << c.name;
    }
    EXPECT_EQ(tagtest::fileBytes(target), "not a temporary");
    for (int fd : held) ::close(fd);
}

}  // namespace
