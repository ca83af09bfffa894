// The registry file, open for the span of one registry call. A read's connection is
// kept for the next read of the same file while the file is unchanged on disk (see
// the .cpp); writes open their own.
//
// File layout (SQLite, application_id 0x4B524547 "KREG", user_version 1):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT COLLATE NOCASE,
//        UNIQUE(parent, name))
//     One row per key. The roots are fixed rows: id 1 HKEY_CLASSES_ROOT and id 2
//     HKEY_CURRENT_USER, both with parent 0. Ids are never reused, so a handle to a
//     deleted key can tell that it was deleted.
//   vals(key INTEGER, name TEXT COLLATE NOCASE, type INTEGER, data BLOB,
//        PRIMARY KEY(key, name))
//     One row per value; the default value has the empty name. Strings are stored
//     without their terminator. Row order is the order in which values were first stored.
//
// Every operation returns a platform error code; failures of the file itself are also
// recorded for RegistryLastErrorMessage(). Not thread-safe: one object per call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/win/WinTypes.h"

struct sqlite3;
class SqliteStatement;

class RegistryDatabase {
public:
    enum class Mode { Read, Write };
    // A connection's prepared statements, by their SQL text (each a literal of this
    // class): they go with a kept read connection to the next read.
    using Statements = std::vector<std::pair<const char*, std::unique_ptr<SqliteStatement>>>;

    static constexpr std::int64_t ClassesRootId = 1;
    static constexpr std::int64_t CurrentUserId = 2;

    explicit RegistryDatabase(std::string path);
    // Rolls back whatever was not committed and closes the file.
    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    // Opens the file and begins a transaction: a read transaction, or the write lock at
    // once for Write (creating the folder, the file and its tables when missing).
    // Reading a file that does not exist yet succeeds and sees only the empty roots.
    LONG open(Mode mode);
    LONG commit();
    // Whether the transaction begun by open() is still open: the file ends it on its own
    // after some failures (a full disk, a failed write), undoing everything in it.
    bool transactionOpen() const;
    // The failure to report for a transaction the file has ended on its own.
    LONG lostTransaction();

    static bool isRoot(std::int64_t id) { return id == ClassesRootId || id == CurrentUserId; }

    LONG keyExists(std::int64_t id, bool* exists);
    // ERROR_FILE_NOT_FOUND when `parent` has no subkey `name`.
    LONG findChild(std::int64_t parent, const std::string& name, std::int64_t* child);
    LONG createChild(std::int64_t parent, const std::string& name, std::int64_t* child);
    // ERROR_NO_MORE_ITEMS past the last subkey.
    LONG childNameAt(std::int64_t parent, DWORD index, std::string* name);
    LONG hasChildren(std::int64_t id, bool* any);
    // Removes the key row and its values (not its subkeys: callers check first).
    LONG deleteKey(std::int64_t id);
    // Removes the key's values and every key and value below it; keeps the key.
    LONG deleteBelow(std::int64_t id);

    LONG setValue(std::int64_t key, const std::string& name, DWORD type, const std::string& data);
    // ERROR_FILE_NOT_FOUND when the value is missing.
    LONG getValue(std::int64_t key, const std::string& name, DWORD* type, std::string* data);
    // ERROR_NO_MORE_ITEMS past the last value.
    LONG valueAt(std::int64_t key, DWORD index, std::string* name, DWORD* type, std::string* data);
    LONG deleteValue(std::int64_t key, const std::string& name);

private:
    // The statement for `sql`, prepared once per connection and reset after each use
    // (see Use in the .cpp).
    SqliteStatement& prepared(const char* sql);
    LONG checkLayout(Mode mode);
    LONG createLayout();
    LONG readPragma(const char* sql, std::int64_t* value);
    LONG execute(const char* sql);
    LONG runDelete(const char* sql, std::int64_t id);
    // Records a failure of the file itself and returns its error code.
    LONG failFile(LONG code, const std::string& what);
    LONG failSqlite(int result);

    std::string path_;
    sqlite3* db_ = nullptr;
    Statements statements_;  // finalized before db_ is closed
    bool inTransaction_ = false;
    bool empty_ = false;     // the file does not exist or holds no registry yet (reads only)
    bool reusable_ = false;  // a read of a sound file that met no failure
};
