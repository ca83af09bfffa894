/*
 * Keeps a record of files that could not be measured, one JSON object a line, and tells whether a
 * file is still the one that failed. Reading goes from load() through readAll() and parse() into a
 * map by key. A change goes through update(), which takes a lock, reads the record afresh, applies
 * removals and then additions, and gives the whole map to replaceRecord(). Readers take no lock:
 * the record is replaced by rename, so they open either the old file or the new one. A loaded
 * object is a snapshot that update() does not refresh.
 */
#include "host/cli/library/KnownBad.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "host/cli/library/Library.h"
#include "host/cli/output/JsonText.h"

using nlohmann::json;

namespace kadrel {

namespace {

constexpr const char* kRecordName = "kadrel-known-bad.jsonl";

// Cuts before the last '/': "/a/b.db" gives "/a". A path without one comes back whole.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// entryFrom() asks for these same names with at(), so a name changed here alone would make parse()
// drop each line written from then on.
json identityJson(const FileIdentity& i) {
    return {{"device", i.device},
            {"inode", i.inode},
            {"size", i.size},
            {"modifiedNs", i.modifiedNs},
            {"changedNs", i.changedNs}};
}

// Throws on a missing member or a wrong type, which parse() takes as a line to pass over. The
// braces fill KnownBadFile by position, so their order must follow its fields.
KnownBadFile entryFrom(const json& j) {
    const json& i = j.at("identity");
    // A key that is not UTF-8 is read from its exact form (JsonText.h), as it was written.
    const std::optional<std::string> key = exactMember(j, "key");
    if (!key) throw std::invalid_argument("a known bad file's record has no key");
    return {*key,
            j.at("reason").get<std::string>(),
            {i.at("device").get<std::uint64_t>(), i.at("inode").get<std::uint64_t>(), i.at("size").get<std::uint64_t>(),
             i.at("modifiedNs").get<std::int64_t>(), i.at("changedNs").get<std::int64_t>()},
            j.at("failed").get<std::int64_t>()};
}

std::map<std::string, KnownBadFile> parse(const std::string& text) {
    std::map<std::string, KnownBadFile> files;
    for (std::size_t at = 0; at < text.size();) {
        // For a last line without '\n', find() gives npos and the text's size is taken; `at` then
        // becomes size + 1, which ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        try {
            KnownBadFile f = entryFrom(json::parse(text.substr(at, end - at)));
            // Of two lines with the same key the later one wins.
            files[f.key] = std::move(f);
        } catch (const std::exception&) {
        }
        at = end + 1;
    }
    return files;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The reason is taken from errno, so this is called for a system call that has just failed.
[[noreturn]] void failWith(const std::string& what, const std::string& path) {
    throw LibraryError("cannot " + what + " the record of known bad files " + path + ": " + std::strerror(errno));
}

// Writes `files` to a temporary beside `path` and renames it over the record.
void replaceRecord(const std::string& path, const std::map<std::string, KnownBadFile>& files) {
    std::string text;
    for (const auto& [key, f] : files)
        text +=
            jsonText(json{
                {"key", f.key}, {"reason", f.reason}, {"failed", f.failedAt}, {"identity", identityJson(f.identity)}}) +
            "\n";
    // The temporary lies in the record's own folder because rename() cannot cross file systems.
    // mkostemp() writes the final name over the X's in place.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) failWith("write", path);
    // A short write counts as a failure. The fsync() comes before the rename so that the record's
    // name does not lead to data that never reached the disk.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink() may change errno, which failWith() reads, so the value is kept across it.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        failWith("write", path);
    }
}

}  // namespace

std::string KnownBadFiles::recordPath() { return folderOf(Library::databasePath()) + "/" + kRecordName; }

KnownBadFiles KnownBadFiles::load() {
    KnownBadFiles known;
    const int fd = ::open(recordPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return known;
    known.files_ = parse(readAll(fd));
    ::close(fd);
    return known;
}

const KnownBadFile* KnownBadFiles::find(const std::string& key) const {
    const auto at = files_.find(key);
    // The pointer leads into files_ and is good only while this object lives.
    return at == files_.end() ? nullptr : &at->second;
}

const KnownBadFile* KnownBadFiles::stillBad(const std::string& key, const std::string& path) const {
    const KnownBadFile* f = find(key);
    if (!f) return nullptr;
    const std::optional<FileIdentity> now = identityOf(path);
    // A file whose identity cannot be had counts as changed, so the answer is null.
    return now && *now == f->identity ? f : nullptr;
}

void KnownBadFiles::update(const std::vector<KnownBadFile>& failed, const std::vector<std::string>& cleared) {
    if (failed.empty() && cleared.empty()) return;
    const std::string path = recordPath();
    // A lock file of its own: the record itself is replaced by rename, and a lock on
    // a replaced file would hold nothing.
    const std::string lockPath = path + ".lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) failWith("lock", lockPath);
    while (::flock(lock, LOCK_EX) != 0)
        if (errno != EINTR) {
            ::close(lock);
            failWith("lock", lockPath);
        }
    try {
        // Read only once the lock is held, so that entries another process wrote in the meantime
        // are merged, not overwritten.
        std::map<std::string, KnownBadFile> files = load().files_;
        for (const std::string& key : cleared) files.erase(key);
        // Additions come after removals: a key in both lists ends up recorded.
        for (const KnownBadFile& f : failed) files[f.key] = f;
        replaceRecord(path, files);
    } catch (...) {
        ::close(lock);
        throw;
    }
    ::close(lock);
}

}  // namespace kadrel
