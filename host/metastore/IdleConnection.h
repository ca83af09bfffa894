// The one database connection a process keeps after a store closes it while another
// store of the same process still holds the same file open, so that the next store to
// open it reuses the connection: the tempo filter's commit makes a store for every track
// while the host keeps its own open for the whole batch. The reused connection needs no
// new file handles and shared-memory mapping, no reading of the database layout into a
// fresh schema cache, and keeps its prepared statements (SqliteAccess.h, keepStatements).
//
// Only while another store has the file open: then closing the connection would not
// have copied the write-ahead log into the database file either, since that is done by
// the last connection only. When the last store of the file closes, the kept connection
// is closed first and the store's own closing does what it always did. So the files on
// disk are at every moment as they would be without the cache.
//
// A kept connection is reused only while the file is provably the one it was kept for,
// unchanged on disk: the same path, the same device and inode, size, modification and
// status-change times, and the same for its folder, as stat reports them. A file that was
// deleted, replaced, written in place by anything but SQLite's log, made read-only or
// moved, or a folder where a file was added, removed or whose permissions changed, makes
// the next open start afresh, exactly as it would without the cache; the stale connection
// is then closed without a checkpoint, so that it writes nothing into whatever file has
// the name now. A stamp taken while the coarse clock still shows the time of the last
// change could miss a second change in the same clock tick; such a connection is closed
// at once instead of kept. What other processes write through SQLite needs no stamp:
// SQLite itself tells a connection about every commit of any process at its next
// transaction.
//
// At most one connection is kept; keeping another, or opening another file, closes it.
// It is closed, too, before the process forks (a child must never use a connection of its
// parent; a child counts none of its parent's stores as open) and when the process exits
// normally.
//
// [any thread] The kept connection and the counts have a lock of their own; a connection
// taken is the caller's, used by one thread at a time.
#pragma once

#include <string>

struct sqlite3;

namespace metastore {

// The connection kept for `path` when the file and its folder are as they were when it
// was kept; null otherwise (any kept connection is then closed).
sqlite3* TakeIdleConnection(const std::string& path);

// A store of this process now holds `path` open (its Open succeeded).
void NoteOpenStore(const std::string& path);

// A store lets go of its connection `db` to `path`; `counted` when NoteOpenStore was
// called for it. With `keep`, and another store still holding the file open, `db` (which
// must have no transaction open) is kept for the next TakeIdleConnection of the same path;
// otherwise it is closed. Takes ownership either way.
void ReleaseConnection(const std::string& path, sqlite3* db, bool keep, bool counted);

// Whether a connection to `path` is kept now (for tests and diagnostics).
bool IsConnectionKept(const std::string& path);

// Finalizes the connection's kept statements and closes it. Null does nothing.
void CloseConnection(sqlite3* db);

}  // namespace metastore
