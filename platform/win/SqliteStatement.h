// One prepared SQLite statement, finalized when it goes out of scope. Values are always
// bound, never spliced into the SQL text.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1.
    void bind(int index, std::int64_t value);
    void bindText(int index, const std::string& text);
    void bindBlob(int index, const std::string& bytes);

    // SQLITE_ROW, SQLITE_DONE, or the error of the step (or of preparing the statement).
    int step();

    // Columns of the current row, numbered from 0.
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_ = 0;
};
