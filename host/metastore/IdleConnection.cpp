#include "host/metastore/IdleConnection.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "host/metastore/SqliteAccess.h"
#include "platform/win/UserFolders.h"

namespace metastore {

namespace {

struct Times {
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;
    bool operator==(const Times&) const = default;
};

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

struct NodeStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    Times times;
    bool operator==(const NodeStamp&) const = default;
};

// What the file and its folder look like on disk.
struct FileStamp {
    NodeStamp file;
    NodeStamp folder;
    bool operator==(const FileStamp&) const = default;
};

std::optional<NodeStamp> stampNode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    NodeStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.times = {nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    return stamp;
}

std::optional<FileStamp> stampFile(const std::string& path) {
    const std::optional<NodeStamp> file = stampNode(path);
    if (!file) return std::nullopt;
    const std::optional<NodeStamp> folder = stampNode(FolderOf(path));
    if (!folder) return std::nullopt;
    return FileStamp{*file, *folder};
}

// File times come from the kernel's coarse clock. While that clock still reads the
// time of a node's last change, a further change in the same tick would leave the
// times as they are: such a stamp proves nothing.
bool settledBefore(const FileStamp& stamp) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    const std::int64_t coarseNow = nanoseconds(now);
    for (const Times& t : {stamp.file.times, stamp.folder.times})
        if (t.modified >= coarseNow || t.changed >= coarseNow) return false;
    return true;
}

// No statement of the connection is between its first step and its reset.
bool quiet(sqlite3* db) {
    if (sqlite3_get_autocommit(db) == 0) return false;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s))
        if (sqlite3_stmt_busy(s) != 0) return false;
    return true;
}

class Idle {
public:
    Idle() { ::pthread_atfork(beforeFork, afterFork, afterFork); }

    sqlite3* take(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        forgetParent();
        if (db_ == nullptr) return nullptr;
        if (path == path_ && stampFile(path) == stamp_) return std::exchange(db_, nullptr);
        closeLocked();
        return nullptr;
    }

    void opened(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        forgetParent();
        ++open_[path];
    }

    void release(const std::string& path, sqlite3* db, bool keep, bool counted) {
        std::lock_guard<std::mutex> lock(mutex_);
        forgetParent();
        std::size_t others = 0;
        if (const auto found = open_.find(path); found != open_.end()) {
            if (counted && found->second > 0) --found->second;
            others = found->second;
            if (others == 0) open_.erase(found);
        }
        if (others == 0 && db_ != nullptr && path_ == path) closeLocked();
        if (!keep || others == 0 || exiting_) return CloseConnection(db);
        const std::optional<FileStamp> stamp = stampFile(path);
        if (!stamp || !settledBefore(*stamp) || !quiet(db)) return CloseConnection(db);
        closeLocked();
        db_ = db;
        path_ = path;
        stamp_ = *stamp;
    }

    bool holds(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        forgetParent();
        return db_ != nullptr && path_ == path;
    }

    // A normal exit closes the connection like any last one; what closes after that is
    // closed at once.
    void exit() {
        std::lock_guard<std::mutex> lock(mutex_);
        exiting_ = true;
        forgetParent();
        closeLocked();
    }

    // The connection goes before the fork, and the lock is held across it, so that the
    // child starts with none and no half-done keep or take.
    static void beforeFork();
    static void afterFork();

private:
    // In a child process the parent's stores are not this process's: none is counted
    // as open. (The kept connection went before the fork.)
    void forgetParent() {
        const pid_t self = ::getpid();
        if (self == pid_) return;
        pid_ = self;
        open_.clear();
        db_ = nullptr;
    }

    // Closes the kept connection as a store's Close would have, when the file is as it
    // was; else without a checkpoint, which would write the connection's log into
    // whatever file now has the name.
    void closeLocked() {
        sqlite3* kept = nullptr;
        std::swap(kept, db_);
        if (kept == nullptr) return;
        if (stampFile(path_) == stamp_)
            CloseConnection(kept);
        else
            abandon(kept);
    }

    static void abandon(sqlite3* db) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        CloseConnection(db);
    }

    std::mutex mutex_;
    pid_t pid_ = ::getpid();
    // Stores of this process that hold a database open, by path.
    std::map<std::string, std::size_t> open_;
    sqlite3* db_ = nullptr;
    std::string path_;
    FileStamp stamp_;
    bool exiting_ = false;
};

std::atomic<Idle*> made{nullptr};

// Never destroyed: a store closed by another static object's destructor at exit still
// finds it.
Idle& idle() {
    static auto* kept = new Idle;
    made.store(kept);
    return *kept;
}

struct CloseAtExit {
    ~CloseAtExit() {
        if (Idle* kept = made.load()) kept->exit();
    }
};
CloseAtExit closeAtExit;

void Idle::beforeFork() {
    Idle& self = idle();
    self.mutex_.lock();
    self.forgetParent();
    self.closeLocked();
}

void Idle::afterFork() { idle().mutex_.unlock(); }

}  // namespace

sqlite3* TakeIdleConnection(const std::string& path) { return idle().take(path); }

void NoteOpenStore(const std::string& path) { idle().opened(path); }

void ReleaseConnection(const std::string& path, sqlite3* db, bool keep, bool counted) {
    if (db != nullptr) idle().release(path, db, keep, counted);
}

bool IsConnectionKept(const std::string& path) { return idle().holds(path); }

void CloseConnection(sqlite3* db) {
    if (db == nullptr) return;
    dropStatements(db);
    sqlite3_close_v2(db);
}

}  // namespace metastore
