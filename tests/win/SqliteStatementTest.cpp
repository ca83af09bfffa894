// The one SQLite statement helper: its results are SQLite's codes, and no failure of
// preparing or binding is lost before the step that would run without it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "platform/win/SqliteStatement.h"

namespace {

struct Connection {
    Connection() {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b TEXT)", nullptr, nullptr, nullptr);
    }
    ~Connection() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

TEST(SqliteStatement, FirstFailureIsKeptUntilTheStepAndResetForgetsABindFailure) {
    Connection c;
    SqliteStatement insert(c.db, "INSERT INTO t VALUES(?1, ?2)");
    ASSERT_EQ(insert.status(), SQLITE_OK);
    EXPECT_EQ(insert.bind(3, 7), SQLITE_RANGE);            // no third parameter
    EXPECT_EQ(insert.bindText(2, "kept?"), SQLITE_RANGE);  // later binds do nothing
    EXPECT_EQ(insert.step(), SQLITE_RANGE);                // nothing was inserted
    insert.reset();
    EXPECT_EQ(insert.bind(1, 7), SQLITE_OK);
    EXPECT_EQ(insert.bindText(2, "seven"), SQLITE_OK);
    EXPECT_EQ(insert.step(), SQLITE_DONE);

    SqliteStatement select(c.db, "SELECT a, b, NULL, 2.5 FROM t");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.integer(0), 7);
    EXPECT_EQ(select.text(1), "seven");
    EXPECT_TRUE(select.isNull(2));
    EXPECT_EQ(select.real(3), 2.5);
    EXPECT_EQ(select.step(), SQLITE_DONE);  // the failed insert left no row

    SqliteStatement broken(c.db, "SELECT nothing FROM nowhere");
    EXPECT_EQ(broken.status(), SQLITE_ERROR);
    EXPECT_EQ(broken.bind(1, 1), SQLITE_ERROR);
    broken.reset();
    EXPECT_EQ(broken.step(), SQLITE_ERROR) << "a statement that could not be prepared stays failed";
}

}  // namespace
