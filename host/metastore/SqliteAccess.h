// The metadata store's way of talking to SQLite: a failure that carries the store's result
// code and a readable reason, a prepared statement, and a write transaction that rolls
// back unless committed. Every value goes in as a bound parameter. The statement is the
// platform's SqliteStatement (the registry's too); here its result codes become the
// store's failures. Helpers throw metastore::Failure; the store's methods catch it at
// their boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/win/SqliteStatement.h"

struct sqlite3;

namespace metastore {

class Failure : public std::runtime_error {
public:
    Failure(std::int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_;
};

// The store's result code for a SQLite result code (primary or extended).
std::int32_t resultFromSqlite(int sqliteResult);

// Throws the failure for `sqliteResult`: "<action>: <SQLite's message>", with the
// operating system's reason where SQLite has one.
[[noreturn]] void failSqlite(sqlite3* db, int sqliteResult, const std::string& action);

// Prepared statements kept for reuse on one connection, from keepStatements(db) until
// dropStatements(db), which must run before the connection is closed. A statement of the
// same SQL text made on a kept connection takes a kept one, reset, instead of preparing
// the text again, and goes back when it goes out of scope: a store that writes the same
// few statements for every track then parses none of them twice, and holds the write
// lock for less time. [any thread]: the table of kept connections has a lock of its own;
// a connection's statements are used by one thread at a time, like the connection.
void keepStatements(sqlite3* db);
void dropStatements(sqlite3* db);

// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bindText(int index, const std::string& text);
    Statement& bindInteger(int index, std::int64_t value);
    Statement& bindDouble(int index, double value);
    Statement& bindBlob(int index, const std::string& bytes);

    // True while a row is available; false when done. Throws on failure.
    bool step();
    // Runs a statement that returns no rows of interest, then resets it for new bindings.
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The text without a copy, valid until the next step or reset.
    std::string_view textView(int column) const;
    std::string blob(int column) const;

private:
    Statement& checkBind(int result);

    sqlite3* db_;
    const char* sql_;
    std::unique_ptr<SqliteStatement> statement_;
};

// Runs SQL without parameters (pragmas, schema statements, transaction control).
void execute(sqlite3* db, const char* sql);

// The same for statements that SQLite does not wait for by itself (changing the journal
// mode needs the file to itself): tries again on "busy" until `timeoutMs` have passed.
void executeWaiting(sqlite3* db, const char* sql, int timeoutMs);

// A write transaction takes the write lock on construction (BEGIN IMMEDIATE), so a
// concurrent writer waits for the busy timeout rather than failing half-way; a read
// transaction (write = false) only fixes the snapshot it reads. ROLLBACK on destruction
// unless commit() ran.
// One write, atomic: BEGIN IMMEDIATE … COMMIT, or rolled back when the object goes
// without commit(). Inside a transaction that is already open (a host's batch) it is a
// savepoint instead: a failed step is undone alone, and what it wrote becomes durable
// only with the enclosing COMMIT.
class Transaction {
public:
    explicit Transaction(sqlite3* db, bool write = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    sqlite3* db_;
    bool nested_;
    bool open_ = true;
};

}  // namespace metastore
