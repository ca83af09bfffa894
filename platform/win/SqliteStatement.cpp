/*
 * Wraps one prepared statement and holds on to its first prepare or bind failure. Later binds and
 * steps return that failure without reaching SQLite, so a caller can bind everything and check
 * only the step. Resetting makes the statement ready for new values. Column readers need a current
 * row.
 */
#include "platform/win/SqliteStatement.h"

#include <sqlite3.h>

#include <climits>

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
    prepareResult_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    status_ = prepareResult_;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

int SqliteStatement::keep(int result) {
    if (status_ == SQLITE_OK) status_ = result;
    return status_;
}

int SqliteStatement::bind(int index, std::int64_t value) {
    if (status_ != SQLITE_OK) return status_;
    return keep(sqlite3_bind_int64(statement_, index, value));
}

int SqliteStatement::bindDouble(int index, double value) {
    if (status_ != SQLITE_OK) return status_;
    return keep(sqlite3_bind_double(statement_, index, value));
}

int SqliteStatement::bindText(int index, const std::string& text) {
    if (status_ != SQLITE_OK) return status_;
    // SQLite takes the length as an int; a larger size could turn negative, which means "read up
    // to the terminator".
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return keep(SQLITE_TOOBIG);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before the
    // step.
    return keep(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT));
}

int SqliteStatement::bindBlob(int index, const std::string& bytes) {
    if (status_ != SQLITE_OK) return status_;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return keep(SQLITE_TOOBIG);
    return keep(sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                                  SQLITE_TRANSIENT));
}

int SqliteStatement::step() {
    if (status_ != SQLITE_OK) return status_;
    // Not passed to keep(): SQLITE_ROW (100) differs from SQLITE_OK (0) and would block the next
    // step.
    return sqlite3_step(statement_);
}

void SqliteStatement::reset() {
    // A failed prepare is permanent, so its status stays.
    if (prepareResult_ != SQLITE_OK) return;
    sqlite3_reset(statement_);
    // sqlite3_reset leaves bindings in place; clearing them keeps old values out of the next use.
    sqlite3_clear_bindings(statement_);
    status_ = SQLITE_OK;
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::text(int column) const { return std::string(textView(column)); }

std::string_view SqliteStatement::textView(int column) const {
    const auto* chars = sqlite3_column_text(statement_, column);
    // Asked after the text, since fetching that may convert the value and change its length. The
    // view lasts only until the next step or reset.
    const int length = sqlite3_column_bytes(statement_, column);
    if (chars == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
}

std::string SqliteStatement::blob(int column) const {
    const void* bytes = sqlite3_column_blob(statement_, column);
    const int length = sqlite3_column_bytes(statement_, column);
    // NULL and a zero-length blob both end up here as an empty string; isNull() tells them apart.
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
}
