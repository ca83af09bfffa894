/*
 * Turns SQLite calls into ones that throw Failure with a METASTORE result code and a readable
 * message, and lets prepared statements be reused. A Statement first looks for an idle statement
 * in a process-wide table, prepares its text only when none is there, and goes back to the table
 * on destruction if its reset went well. The table is keyed by connection, then by SQL text, and
 * one mutex guards it; only connections registered with keepStatements take part. Transaction
 * opens and commits through Statement, but rolls back with plain sqlite3_exec calls whose results
 * it ignores, because its destructor must not throw.
 */
#include "host/metastore/SqliteAccess.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/metastore/MetadataStore.h"

namespace metastore {

std::int32_t resultFromSqlite(int sqliteResult) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, or 2 *
    // 256 + 5, and the mask leaves 5, SQLITE_BUSY.
    switch (sqliteResult & 0xFF) {
        case SQLITE_OK: return 0;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return METASTORE_E_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return METASTORE_E_READ_ONLY;
        case SQLITE_FULL: return METASTORE_E_DISK_FULL;
        case SQLITE_IOERR: return METASTORE_E_IO;
        case SQLITE_CORRUPT: return METASTORE_E_CORRUPT;
        case SQLITE_NOTADB: return METASTORE_E_NOT_A_DATABASE;
        case SQLITE_CANTOPEN: return METASTORE_E_CANT_OPEN;
        case SQLITE_NOMEM: return METASTORE_E_OUT_OF_MEMORY;
        case SQLITE_TOOBIG: return METASTORE_E_INVALID_ARGUMENT;
        default: return METASTORE_E_FAILED;
    }
}

namespace {

// SQLite's own words for the failure; its message when the connection still holds it.
std::string sqliteReason(sqlite3* db, int sqliteResult) {
    // A connection remembers only its latest error, so its message is used only while its primary
    // code still agrees with the one being reported; otherwise the generic text for the code is
    // returned.
    if (db != nullptr && (sqlite3_extended_errcode(db) & 0xFF) == (sqliteResult & 0xFF)) {
        std::string reason = sqlite3_errmsg(db);
        const int systemError = sqlite3_system_errno(db);
        const int primary = sqliteResult & 0xFF;
        // The system error number belongs to the last file operation that failed, so it is added
        // only for failures that can come from the file system; elsewhere it could be a leftover.
        const bool fromSystem = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
                                primary == SQLITE_FULL;
        if (systemError != 0 && fromSystem) reason += std::string(" (") + std::strerror(systemError) + ")";
        return reason;
    }
    return sqlite3_errstr(sqliteResult);
}

}  // namespace

void failSqlite(sqlite3* db, int sqliteResult, const std::string& action) {
    throw Failure(resultFromSqlite(sqliteResult), action + ": " + sqliteReason(db, sqliteResult));
}

namespace {

// The statements of one kept connection that no Statement holds now, by SQL text.
using FreeStatements = std::map<std::string, std::vector<std::unique_ptr<SqliteStatement>>, std::less<>>;

// Never destroyed: a store closed by another static object's destructor at exit still
// finds the table.
std::mutex& keptMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::unordered_map<sqlite3*, FreeStatements>& keptConnections() {
    static auto* kept = new std::unordered_map<sqlite3*, FreeStatements>;
    return *kept;
}

// Moves ownership out of the table, so two live Statements with the same text on one connection
// never share a prepared statement: the second gets null and prepares its own.
std::unique_ptr<SqliteStatement> takeKept(sqlite3* db, std::string_view sql) {
    std::lock_guard<std::mutex> lock(keptMutex());
    const auto connection = keptConnections().find(db);
    if (connection == keptConnections().end()) return nullptr;
    const auto found = connection->second.find(sql);
    if (found == connection->second.end() || found->second.empty()) return nullptr;
    std::unique_ptr<SqliteStatement> statement = std::move(found->second.back());
    found->second.pop_back();
    return statement;
}

// False when the connection is not kept (the statement is then finalized).
bool giveBack(sqlite3* db, const char* sql, std::unique_ptr<SqliteStatement>& statement) {
    std::lock_guard<std::mutex> lock(keptMutex());
    const auto connection = keptConnections().find(db);
    if (connection == keptConnections().end()) return false;
    auto found = connection->second.find(std::string_view(sql));
    // The 0 is the size of the new vector, so the text starts with an empty list and not with a
    // null statement.
    if (found == connection->second.end()) found = connection->second.emplace(sql, 0).first;
    found->second.push_back(std::move(statement));
    return true;
}

}  // namespace

void keepStatements(sqlite3* db) {
    std::lock_guard<std::mutex> lock(keptMutex());
    // The entry itself marks the connection as kept, which is what takeKept and giveBack test for.
    // A second call leaves the statements already there alone.
    keptConnections()[db];
}

// Once the entry is gone, a Statement still alive on this connection finalizes its statement when
// it ends instead of giving it back.
void dropStatements(sqlite3* db) {
    FreeStatements statements;  // finalized after the lock is let go
    std::lock_guard<std::mutex> lock(keptMutex());
    const auto connection = keptConnections().find(db);
    if (connection == keptConnections().end()) return;
    statements = std::move(connection->second);
    keptConnections().erase(connection);
}

// The SQL pointer is stored, not the text, and is read again in the destructor, so the text must
// outlive the Statement; string literals do.
Statement::Statement(sqlite3* db, const char* sql) : db_(db), sql_(sql), statement_(takeKept(db, sql)) {
    if (statement_) return;
    statement_ = std::make_unique<SqliteStatement>(db, sql);
    if (statement_->status() != SQLITE_OK) failSqlite(db, statement_->status(), "cannot read the database");
}

Statement::~Statement() {
    // Reset before it is kept: a statement left on a row would hold its read snapshot.
    statement_->reset();
    // A statement whose status is not OK after the reset stays in statement_ and is destroyed with
    // it, as is one that giveBack declines.
    if (statement_->status() == SQLITE_OK) giveBack(db_, sql_, statement_);
}

Statement& Statement::bindText(int index, const std::string& text) {
    // The ordinary SQLite binding calls take a length as int, so anything above 2147483647 bytes
    // is refused before it could wrap to a negative length.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        throw Failure(METASTORE_E_INVALID_ARGUMENT, "a key or name is too long");
    return checkBind(statement_->bindText(index, text));
}

Statement& Statement::bindInteger(int index, std::int64_t value) { return checkBind(statement_->bind(index, value)); }

Statement& Statement::bindDouble(int index, double value) { return checkBind(statement_->bindDouble(index, value)); }

Statement& Statement::bindBlob(int index, const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw Failure(METASTORE_E_INVALID_ARGUMENT, "a text value is too long");
    return checkBind(statement_->bindBlob(index, bytes));
}

Statement& Statement::checkBind(int result) {
    if (result != SQLITE_OK) failSqlite(db_, result, "cannot pass a value to the database");
    return *this;
}

bool Statement::step() {
    const int result = statement_->step();
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    failSqlite(db_, sqlite3_extended_errcode(db_), "database access failed");
}

void Statement::run() {
    // Steps to the end because SQLite does the work of a statement as it is stepped; any rows are
    // discarded.
    while (step()) {
    }
    reset();
}

void Statement::reset() { statement_->reset(); }

bool Statement::isNull(int column) const { return statement_->isNull(column); }

std::int64_t Statement::integer(int column) const { return statement_->integer(column); }

double Statement::real(int column) const { return statement_->real(column); }

std::string Statement::text(int column) const { return statement_->text(column); }

std::string_view Statement::textView(int column) const { return statement_->textView(column); }

std::string Statement::blob(int column) const { return statement_->blob(column); }

void execute(sqlite3* db, const char* sql) {
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) failSqlite(db, sqlite3_extended_errcode(db), "database access failed");
}

void executeWaiting(sqlite3* db, const char* sql, int timeoutMs) {
    constexpr int pauseMs = 5;
    // Only the pauses are counted, not the time spent inside sqlite3_exec. With timeoutMs = 12 the
    // tries come at waited = 0, 5, 10 and 15, and the fourth failure is thrown; with 0 there is a
    // single try. SQLITE_LOCKED is not retried.
    for (int waited = 0;; waited += pauseMs) {
        const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return;
        if ((result & 0xFF) != SQLITE_BUSY || waited >= timeoutMs)
            failSqlite(db, sqlite3_extended_errcode(db), "database access failed");
        sqlite3_sleep(pauseMs);
    }
}

// Transaction control runs as kept statements too: on a kept connection the few
// statements that open and end every transaction are parsed once.
Transaction::Transaction(sqlite3* db, bool write) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    // Autocommit is off exactly while a transaction is open, which selects the savepoint. All
    // levels use the same savepoint name and SQLite picks the newest match, so nested Transactions
    // must end in the reverse order of their opening.
    Statement(db, nested_ ? "SAVEPOINT kadrel_step" : write ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

Transaction::~Transaction() {
    if (!open_) return;
    if (nested_) {
        // Undoes this step only; the enclosing transaction goes on.
        sqlite3_exec(db_, "ROLLBACK TO kadrel_step", nullptr, nullptr, nullptr);
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE takes it
        // off, so that an outer step's commands find their own.
        sqlite3_exec(db_, "RELEASE kadrel_step", nullptr, nullptr, nullptr);
    } else {
        // SQLite may already have rolled back by itself after an error such as a full disk; this
        // call then merely returns an error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    Statement(db_, nested_ ? "RELEASE kadrel_step" : "COMMIT").run();
    // Reached only when the statement succeeded: if COMMIT throws, for instance on busy, open_
    // stays true and the destructor rolls back.
    open_ = false;
}

}  // namespace metastore
