// One prepared SQLite statement, finalized when it goes out of scope: the one way the
// registry and the metadata store talk to SQLite. Values are always bound, never
// spliced into the SQL text.
//
// Errors are result codes, SQLite's own. A statement keeps the first failure of
// preparing or binding; binds after it do nothing, and step() answers it, so a caller
// that checks step() misses none. Each caller turns codes into its own results and
// messages (the registry into Windows error codes, the store into its failures).
//
// Threads: one statement is used by one thread at a time, like its connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // SQLITE_OK, or the first failure of preparing or binding.
    int status() const { return status_; }

    // Parameters are numbered from 1. Each returns status() afterwards; text or bytes
    // longer than SQLite can take fail with SQLITE_TOOBIG, never cut short.
    int bind(int index, std::int64_t value);
    int bindDouble(int index, double value);
    int bindText(int index, const std::string& text);
    int bindBlob(int index, const std::string& bytes);

    // SQLITE_ROW, SQLITE_DONE, the step's error, or status() when that is a failure.
    int step();
    // Back to before the first step, bindings cleared (and a bind failure forgotten),
    // for another run. A statement that could not be prepared stays failed.
    void reset();

    // Columns of the current row, numbered from 0.
    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The same text as SQLite holds it, without a copy: valid until the next step or reset.
    std::string_view textView(int column) const;
    std::string blob(int column) const;

private:
    int keep(int result);

    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_ = 0;
    int status_ = 0;
};
