/*
 * Stores registry keys and values in one SQLite file and maps each operation to a prepared
 * statement. A caller opens the database, which begins a transaction and checks the layout, then
 * runs its operations and commits; destruction without a commit rolls the work back. A missing or
 * blank file sets an "empty" state in which reads are answered without touching any table. After a
 * clean read the connection and its statements go into a process-wide slot guarded by a mutex,
 * where the next read may pick them up. SQLite failures are turned into platform codes together
 * with a message that names the file.
 */
#include "platform/win/RegistryDatabase.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/win/RegistryFailure.h"
#include "platform/win/SqliteStatement.h"
#include "platform/win/UserFolders.h"
#include "platform/win/WinError.h"

namespace {

constexpr std::int64_t kApplicationId = 0x4B524547;  // "KREG"
// Must equal the user_version that the layout script writes; checkLayout() refuses a file with
// another number.
constexpr std::int64_t kLayoutVersion = 1;
// Once a wait for a lock exceeds this, SQLite gives up with SQLITE_BUSY, which is reported as
// ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10000;

// The roots have the fixed ids 1 and 2 under parent 0. AUTOINCREMENT never hands out an id twice,
// so a handle to a deleted key cannot come to mean a newer one. NOCASE inside the UNIQUE and
// PRIMARY KEY rules makes names that differ only in ASCII case collide. The table vals keeps its
// implicit rowid, which valueAt() uses for its order.
constexpr const char* kCreateLayout =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
    "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name));"
    "INSERT INTO keys(id, parent, name) VALUES(1, 0, 'HKEY_CLASSES_ROOT'),"
    " (2, 0, 'HKEY_CURRENT_USER');"
    "PRAGMA application_id = 1263682887;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1263682887, "the layout script spells the id in decimal");

// The recursion starts at the key itself, so its own values go too, whereas the statement below
// starts at its children and spares the key. With keys 5, 6 below 5 and 7 below 6, deleting below
// 5 clears the values of 5, 6 and 7 but only the key rows 6 and 7.
constexpr const char* kDeleteValuesBelow =
    "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
    " SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id)"
    " DELETE FROM vals WHERE key IN (SELECT id FROM tree)";
constexpr const char* kDeleteKeysBelow =
    "WITH RECURSIVE tree(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL"
    " SELECT k.id FROM keys k JOIN tree t ON k.parent = t.id)"
    " DELETE FROM keys WHERE id IN (SELECT id FROM tree)";

LONG errorFromSqlite(int result) {
    // Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (result & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
        case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
        case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
        case SQLITE_IOERR: return ERROR_REGISTRY_IO_FAILED;
        default: return ERROR_REGISTRY_CORRUPT;  // damaged, not a database, or a foreign layout
    }
}

const char* describeSqlite(int result) {
    // Choosing the text by the mapped code keeps the message in step with the code the caller
    // receives.
    switch (errorFromSqlite(result)) {
        case ERROR_BUSY: return "another program has kept the file locked for too long";
        case ERROR_ACCESS_DENIED: return "the file may not be written";
        case ERROR_CANTOPEN: return "the file cannot be opened";
        case ERROR_DISK_FULL: return "the disk is full";
        case ERROR_OUTOFMEMORY: return "out of memory";
        case ERROR_INVALID_PARAMETER: return "the data is too large";
        case ERROR_REGISTRY_IO_FAILED: return "reading or writing the file failed";
        default: return "the file is damaged or is not a registry file";
    }
}

// What stat says of the file: a kept connection is used again only on the file it
// was kept for, unchanged since.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& o) const {
        // Device and inode notice a file put in the place of the old one; size and the two times
        // notice a rewrite of the same file.
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// False means that stat failed, whatever the reason; open() then treats a read as one of a
// registry that does not exist yet.
bool stampOf(const std::string& path, FileStamp* stamp) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    *stamp = FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return true;
}

// A change made in the same tick of the clock that stamps files would leave the stamp
// as it is; a stamp that recent proves nothing.
bool settled(const FileStamp& stamp) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The later of the two times counts, since a change may move only one of them.
    const timespec& last = stamp.changed.tv_sec > stamp.modified.tv_sec ||
                                   (stamp.changed.tv_sec == stamp.modified.tv_sec &&
                                    stamp.changed.tv_nsec > stamp.modified.tv_nsec)
                               ? stamp.changed
                               : stamp.modified;
    constexpr long kTickNs = 50'000'000;  // well beyond any kernel's clock tick
    // With the last change at 10 s 990,000,000 ns and now at 11 s 20,000,000 ns, this is
    // 1,000,000,000 - 970,000,000 = 30,000,000 ns, too recent. A stamp in the future gives a
    // negative age and is not settled either.
    const long long age = (static_cast<long long>(now.tv_sec) - last.tv_sec) * 1'000'000'000LL +
                          (now.tv_nsec - last.tv_nsec);
    return age > kTickNs;
}

// The read connection a process keeps between registry calls: opening the file and
// reading its layout afresh is most of what a read costs, and a run makes dozens.
// SQLite itself tells a connection about every change any process has committed, at
// its next transaction; the stamp makes sure it is still the same file, unchanged on
// disk (not replaced, moved aside, or rewritten by anything else). One connection,
// used by one call at a time; a child process never uses its parent's (it is closed
// before a fork, and a connection of another process is left alone).
struct KeptReader {
    // Guards all the fields below; closeLocked() expects its caller to hold it.
    std::mutex mutex;
    sqlite3* db = nullptr;
    RegistryDatabase::Statements statements;
    std::string path;
    FileStamp stamp;
    pid_t owner = 0;

    void closeLocked() {
        // The statements have to go first: sqlite3_close refuses to close a connection that still
        // has prepared statements.
        if (db != nullptr && owner == ::getpid()) {
            statements.clear();
            sqlite3_close(db);
        } else {
            // Another process's statements, like its connection, are left alone.
            for (auto& s : statements) static_cast<void>(s.second.release());
            // Each pointer was released just above, so this drops empty entries and runs no
            // statement's destructor.
            statements.clear();
        }
        db = nullptr;
        path.clear();
    }
};

KeptReader& keptReader() {
    // Never destroyed: calls may come from other objects' destructors at exit.
    static KeptReader* kept = [] {
        auto* k = new KeptReader;
        ::pthread_atfork(
            [] {
                // Runs in the parent before the fork and waits for a take or keep in progress. A
                // connection that another thread keeps after this point is covered by the owner
                // test, as the child has a different process id.
                KeptReader& r = keptReader();
                std::lock_guard<std::mutex> lock(r.mutex);
                r.closeLocked();
            },
            nullptr, nullptr);
        return k;
    }();
    return *kept;
}

// Empties the slot instead of sharing it, so a second reader at the same moment gets null and
// opens a connection of its own. The statements leave with the connection because they are bound
// to it.
sqlite3* takeKeptReader(const std::string& path, const FileStamp& now,
                        RegistryDatabase::Statements* statements) {
    KeptReader& kept = keptReader();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.db == nullptr) return nullptr;
    // On a mismatch the kept connection is given up altogether, and the caller opens the file
    // afresh and checks its layout again.
    if (kept.owner != ::getpid() || kept.path != path || !(kept.stamp == now)) {
        kept.closeLocked();
        return nullptr;
    }
    sqlite3* db = kept.db;
    *statements = std::move(kept.statements);
    // A moved-from container has unspecified contents; clearing it makes the slot truly empty.
    kept.statements.clear();
    kept.db = nullptr;
    kept.path.clear();
    return db;
}

// Keeps `db` and its statements for the next read of `path`, or closes it.
void keepReader(const std::string& path, sqlite3* db, RegistryDatabase::Statements&& statements) {
    FileStamp stamp;
    // A file changed within the last 50 ms, or gone by now, is not worth keeping a connection for:
    // its stamp could not reveal another change in the same tick.
    if (!stampOf(path, &stamp) || !settled(stamp)) {
        statements.clear();
        sqlite3_close(db);
        return;
    }
    KeptReader& kept = keptReader();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // Another reader may have filled the slot meanwhile. The last one to finish wins, and the
    // earlier connection is closed rather than leaked.
    kept.closeLocked();
    kept.db = db;
    kept.statements = std::move(statements);
    kept.path = path;
    kept.stamp = stamp;
    kept.owner = ::getpid();
}

// One use of a prepared statement: reset when the use ends, so that it holds no read
// snapshot and no bindings into the next.
class Use {
public:
    explicit Use(SqliteStatement& s) : s_(s) {}
    ~Use() { s_.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    SqliteStatement* operator->() const { return &s_; }

private:
    SqliteStatement& s_;
};

}  // namespace

RegistryDatabase::RegistryDatabase(std::string path) : path_(std::move(path)) {}

RegistryDatabase::~RegistryDatabase() {
    // Besides abandoned writes, this ends the many reads that never call commit(). The result is
    // ignored, since a destructor has nobody to report it to.
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Nonzero autocommit means that no transaction is open any more; a connection still inside one
    // would carry its old snapshot into the next read.
    if (db_ != nullptr && reusable_ && sqlite3_get_autocommit(db_) != 0) {
        keepReader(path_, db_, std::move(statements_));
        return;
    }
    // Statements are destroyed before the connection they belong to. sqlite3_close accepts null,
    // which covers the empty state, and it is also needed after a failed open, which can leave a
    // handle behind.
    statements_.clear();
    sqlite3_close(db_);
}

// Returns the statement already prepared for `sql` or adds one. The entries own their statements
// through unique_ptr, so a reference handed out earlier stays valid when the list grows.
SqliteStatement& RegistryDatabase::prepared(const char* sql) {
    for (auto& [text, statement] : statements_)
        if (text == sql) return *statement;
    statements_.emplace_back(sql, std::make_unique<SqliteStatement>(db_, sql));
    return *statements_.back().second;
}

LONG RegistryDatabase::failFile(LONG code, const std::string& what) {
    // After any failure recorded here the connection is closed at the end instead of being lent to
    // the next read.
    reusable_ = false;
    SetRegistryFileFailure("registry file " + path_ + ": " + what);
    return code;
}

LONG RegistryDatabase::failSqlite(int result) {
    // An open that ran out of memory can leave no connection to ask, and then the general text for
    // the code has to do. A full disk, for example, reads "the disk is full (database or disk is
    // full)".
    const char* detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    return failFile(errorFromSqlite(result),
                    std::string(describeSqlite(result)) + " (" + detail + ")");
}

LONG RegistryDatabase::open(Mode mode) {
    if (path_.empty()) {
        return failFile(ERROR_PATH_NOT_FOUND,
                        "there is no home folder to keep it in (set HOME or XDG_CONFIG_HOME)");
    }
    FileStamp stamp;
    // Reading a registry that does not exist is no failure: the object stays without a connection,
    // and later calls test empty_ before they would use one.
    if (mode == Mode::Read && !stampOf(path_, &stamp)) {
        empty_ = true;
        return ERROR_SUCCESS;
    }
    if (mode == Mode::Read) db_ = takeKeptReader(path_, stamp, &statements_);
    // A kept connection passed the layout check on this very file, which has not
    // changed since (its stamp is the same).
    const bool checkedBefore = db_ != nullptr;
    if (mode == Mode::Write) {
        const int error = CreateFolders(FolderOf(path_));
        if (error != 0) {
            return failFile(
                static_cast<LONG>(Win32ErrorFromErrno(error)),
                "cannot create its folder " + FolderOf(path_) + ": " + std::strerror(error));
        }
    }
    if (db_ == nullptr) {
        // Without the CREATE flag, a read whose file vanished after stat fails instead of leaving
        // a new blank file. READWRITE does not shut out a write-protected file, since SQLite then
        // falls back to reading only.
        const int flags = SQLITE_OPEN_READWRITE | (mode == Mode::Write ? SQLITE_OPEN_CREATE : 0);
        const int opened = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
        if (opened != SQLITE_OK) return failSqlite(opened);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    // A writer takes the write lock before it looks at anything, so what it reads cannot change
    // before it writes. Plain BEGIN takes no lock until the first statement that reads.
    const LONG begun = execute(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (begun != ERROR_SUCCESS) return begun;
    inTransaction_ = true;
    // A blank file must not be kept for reuse: the next read would skip this check, never set
    // empty_, and query tables that do not exist.
    const LONG checked = checkedBefore ? ERROR_SUCCESS : checkLayout(mode);
    // A sound file read without failure lends its connection to the next read.
    reusable_ = mode == Mode::Read && checked == ERROR_SUCCESS && !empty_;
    return checked;
}

LONG RegistryDatabase::checkLayout(Mode mode) {
    std::int64_t application = 0;
    std::int64_t version = 0;
    std::int64_t tables = 0;
    LONG result = readPragma("PRAGMA application_id", &application);
    if (result == ERROR_SUCCESS) result = readPragma("PRAGMA user_version", &version);
    if (result == ERROR_SUCCESS) result = readPragma("SELECT count(*) FROM sqlite_schema", &tables);
    if (result != ERROR_SUCCESS) return result;
    // Three zeros mean a new or zero-length file, which a write may turn into a registry. A
    // foreign database without an application id still has tables, so it falls through to the
    // refusal below.
    if (application == 0 && version == 0 && tables == 0) {
        if (mode == Mode::Write) return createLayout();
        empty_ = true;
        return ERROR_SUCCESS;
    }
    if (application != kApplicationId) {
        return failFile(ERROR_REGISTRY_CORRUPT, "the file belongs to another program");
    }
    if (version != kLayoutVersion) {
        return failFile(ERROR_REGISTRY_CORRUPT,
                        "the file has unknown layout version " + std::to_string(version));
    }
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::createLayout() {
    char* message = nullptr;
    // Runs inside the write transaction that open() began, so tables, roots and both identifying
    // numbers appear together or not at all.
    const int result = sqlite3_exec(db_, kCreateLayout, nullptr, nullptr, &message);
    sqlite3_free(message);
    return result == SQLITE_OK ? ERROR_SUCCESS : failSqlite(result);
}

LONG RegistryDatabase::readPragma(const char* sql, std::int64_t* value) {
    Use statement(prepared(sql));
    const int result = statement->step();
    // A missing row counts as a failure too: SQLITE_DONE has no case in errorFromSqlite() and
    // comes out as ERROR_REGISTRY_CORRUPT.
    if (result != SQLITE_ROW) return failSqlite(result);
    *value = statement->integer(0);
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::execute(const char* sql) {
    Use statement(prepared(sql));
    const int result = statement->step();
    return result == SQLITE_DONE || result == SQLITE_ROW ? ERROR_SUCCESS : failSqlite(result);
}

LONG RegistryDatabase::commit() {
    // Covers the empty state, where no transaction was ever begun, and a second commit after a
    // successful one.
    if (!inTransaction_) return ERROR_SUCCESS;
    const LONG result = execute("COMMIT");
    // After a failed commit the flag stays set, so the destructor still rolls the transaction
    // back.
    if (result == ERROR_SUCCESS) inTransaction_ = false;
    return result;
}

bool RegistryDatabase::transactionOpen() const {
    // The flag alone is not enough, because SQLite may have rolled back by itself after a serious
    // error; autocommit then turns nonzero while inTransaction_ is still true.
    return inTransaction_ && db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

LONG RegistryDatabase::lostTransaction() {
    // The transaction is already gone, so the destructor must not try to roll it back.
    inTransaction_ = false;
    return failFile(ERROR_REGISTRY_IO_FAILED,
                    "an earlier failure undid the changes made together with this one");
}

LONG RegistryDatabase::keyExists(std::int64_t id, bool* exists) {
    // The roots exist even in a registry without a file, so handles to them stay usable.
    if (empty_) {
        *exists = isRoot(id);
        return ERROR_SUCCESS;
    }
    Use statement(prepared("SELECT 1 FROM keys WHERE id = ?1"));
    statement->bind(1, id);
    const int result = statement->step();
    if (result != SQLITE_ROW && result != SQLITE_DONE) return failSqlite(result);
    *exists = result == SQLITE_ROW;
    return ERROR_SUCCESS;
}

// The column's NOCASE rule applies to the comparison, so "software" finds "SOFTWARE". *child is
// written only when a row is found, which walk() relies on when it passes one variable as both
// parent and child.
LONG RegistryDatabase::findChild(std::int64_t parent, const std::string& name,
                                 std::int64_t* child) {
    if (empty_) return ERROR_FILE_NOT_FOUND;
    Use statement(prepared("SELECT id FROM keys WHERE parent = ?1 AND name = ?2"));
    statement->bind(1, parent);
    statement->bindText(2, name);
    const int result = statement->step();
    if (result == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (result != SQLITE_ROW) return failSqlite(result);
    *child = statement->integer(0);
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::createChild(std::int64_t parent, const std::string& name,
                                   std::int64_t* child) {
    // There is no test of empty_ because a write has created the layout by now. A name already
    // present under the parent would break the UNIQUE rule and be reported as
    // ERROR_REGISTRY_CORRUPT, so callers look with findChild() first, in the same transaction.
    Use statement(prepared("INSERT INTO keys(parent, name) VALUES(?1, ?2)"));
    statement->bind(1, parent);
    statement->bindText(2, name);
    const int result = statement->step();
    if (result != SQLITE_DONE) return failSqlite(result);
    *child = sqlite3_last_insert_rowid(db_);
    return ERROR_SUCCESS;
}

// The index is an offset into the sorted names: children b, A and C come back as A, b, C for 0, 1,
// 2, and index 3 ends the enumeration.
LONG RegistryDatabase::childNameAt(std::int64_t parent, DWORD index, std::string* name) {
    if (empty_) return ERROR_NO_MORE_ITEMS;
    Use statement(
        prepared("SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"));
    statement->bind(1, parent);
    statement->bind(2, index);
    const int result = statement->step();
    if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (result != SQLITE_ROW) return failSqlite(result);
    *name = statement->text(0);
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::hasChildren(std::int64_t id, bool* any) {
    if (empty_) {
        *any = false;
        return ERROR_SUCCESS;
    }
    Use statement(prepared("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
    statement->bind(1, id);
    const int result = statement->step();
    if (result != SQLITE_ROW && result != SQLITE_DONE) return failSqlite(result);
    *any = result == SQLITE_ROW;
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::runDelete(const char* sql, std::int64_t id) {
    Use statement(prepared(sql));
    statement->bind(1, id);
    const int result = statement->step();
    // SQLITE_DONE also comes back when no row matched, so deleting from a key without values
    // succeeds.
    return result == SQLITE_DONE ? ERROR_SUCCESS : failSqlite(result);
}

// Removes one key and its values without looking at subkeys. The layout has no foreign keys to
// catch orphans, so the caller must have found none or removed them before.
LONG RegistryDatabase::deleteKey(std::int64_t id) {
    const LONG result = runDelete("DELETE FROM vals WHERE key = ?1", id);
    return result != ERROR_SUCCESS ? result : runDelete("DELETE FROM keys WHERE id = ?1", id);
}

LONG RegistryDatabase::deleteBelow(std::int64_t id) {
    // The values must go first: the statement finds them by following the key rows, which the
    // second one deletes.
    const LONG result = runDelete(kDeleteValuesBelow, id);
    return result != ERROR_SUCCESS ? result : runDelete(kDeleteKeysBelow, id);
}

LONG RegistryDatabase::setValue(std::int64_t key, const std::string& name, DWORD type,
                                const std::string& data) {
    // Updating in place keeps the row's rowid and the name as first written, so a value that is
    // overwritten holds its position in valueAt(). Deleting and inserting again would move it to
    // the end.
    Use statement(
        prepared("INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                 " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                 " data = excluded.data"));
    statement->bind(1, key);
    statement->bindText(2, name);
    statement->bind(3, type);
    statement->bindBlob(4, data);
    const int result = statement->step();
    return result == SQLITE_DONE ? ERROR_SUCCESS : failSqlite(result);
}

// *type and *data are set only on success.
LONG RegistryDatabase::getValue(std::int64_t key, const std::string& name, DWORD* type,
                                std::string* data) {
    if (empty_) return ERROR_FILE_NOT_FOUND;
    Use statement(prepared("SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"));
    statement->bind(1, key);
    statement->bindText(2, name);
    const int result = statement->step();
    if (result == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (result != SQLITE_ROW) return failSqlite(result);
    *type = static_cast<DWORD>(statement->integer(0));
    *data = statement->blob(1);
    return ERROR_SUCCESS;
}

// Counts along rowid order, so a deleted value shifts the later ones down by one index.
LONG RegistryDatabase::valueAt(std::int64_t key, DWORD index, std::string* name, DWORD* type,
                               std::string* data) {
    if (empty_) return ERROR_NO_MORE_ITEMS;
    Use statement(prepared(
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2"));
    statement->bind(1, key);
    statement->bind(2, index);
    const int result = statement->step();
    if (result == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (result != SQLITE_ROW) return failSqlite(result);
    *name = statement->text(0);
    *type = static_cast<DWORD>(statement->integer(1));
    *data = statement->blob(2);
    return ERROR_SUCCESS;
}

LONG RegistryDatabase::deleteValue(std::int64_t key, const std::string& name) {
    Use statement(prepared("DELETE FROM vals WHERE key = ?1 AND name = ?2"));
    statement->bind(1, key);
    statement->bindText(2, name);
    const int result = statement->step();
    if (result != SQLITE_DONE) return failSqlite(result);
    // A DELETE that matches nothing still ends with SQLITE_DONE; only the count of changed rows
    // tells a missing value from a removed one. It describes the latest change on this connection,
    // so it has to be read before another statement modifies rows.
    return sqlite3_changes(db_) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}
