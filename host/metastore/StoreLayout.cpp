#include "host/metastore/StoreLayout.h"

#include <cstring>
#include <limits>
#include <string>

#include "host/metastore/MetadataStore.h"
#include "host/metastore/SqliteAccess.h"

namespace metastore {

namespace {

constexpr const char* kCreateTables = R"sql(
CREATE TABLE schema_version(version INTEGER NOT NULL);
CREATE TABLE attributes(
    key TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    type_code INTEGER NOT NULL,
    flags INTEGER NOT NULL DEFAULT 0);
CREATE TABLE items(
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE);
CREATE TABLE item_values(
    item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
    attribute_key TEXT NOT NULL REFERENCES attributes(key),
    vt INTEGER NOT NULL,
    value REAL,
    payload INTEGER NOT NULL,
    PRIMARY KEY (item_id, attribute_key));
INSERT INTO schema_version(version) VALUES (2);
)sql";

// Dates are days since 1899-12-30 (Julian day 2415018.5); before that day the fraction
// still counts forward from midnight, hence the whole days and the fraction apart.
constexpr const char* kCreateView = R"sql(
CREATE VIEW item_values_readable AS
SELECT items.key AS item_key,
       item_values.attribute_key AS attribute_key,
       attributes.display_name AS display_name,
       item_values.vt AS vt,
       CASE WHEN item_values.vt = 7 AND item_values.value IS NOT NULL
            THEN datetime(2415018.5 + CAST(item_values.value AS INTEGER)
                          + abs(item_values.value - CAST(item_values.value AS INTEGER)))
            ELSE item_values.value END AS value
FROM item_values
JOIN items ON items.id = item_values.item_id
JOIN attributes ON attributes.key = item_values.attribute_key;
)sql";

// Version 1 kept only the number; the exact bytes are recovered from it.
void upgradeFromVersion1(sqlite3* db) {
    execute(db, "ALTER TABLE item_values ADD COLUMN payload INTEGER NOT NULL DEFAULT 0");
    Statement rows(db, "SELECT rowid, value FROM item_values");
    Statement update(db, "UPDATE item_values SET payload = ?1 WHERE rowid = ?2");
    while (rows.step()) {
        const double value = rows.isNull(1) ? std::numeric_limits<double>::quiet_NaN() : rows.real(1);
        std::int64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        update.bindInteger(1, bits).bindInteger(2, rows.integer(0)).run();
    }
    execute(db, kCreateView);
    execute(db, "UPDATE schema_version SET version = 2");
}

bool hasTable(sqlite3* db, const char* name) {
    Statement query(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.bindText(1, name);
    return query.step();
}

bool isEmpty(sqlite3* db) {
    Statement query(db, "SELECT count(*) FROM sqlite_master");
    return query.step() && query.integer(0) == 0;
}

std::int64_t layoutVersion(sqlite3* db) {
    Statement query(db, "SELECT max(version) FROM schema_version");
    if (!query.step() || query.isNull(0)) throw Failure(METASTORE_E_CORRUPT, "the database has no layout version");
    return query.integer(0);
}

enum class Layout { Empty, Current, Version1 };

// What the file holds; throws for anything that is not a metadata database this program
// can use.
Layout classify(sqlite3* db) {
    if (isEmpty(db)) return Layout::Empty;
    if (!hasTable(db, "schema_version"))
        throw Failure(METASTORE_E_NOT_A_DATABASE, "the file holds another program's database");
    const std::int64_t version = layoutVersion(db);
    if (version == METASTORE_SCHEMA_VERSION) return Layout::Current;
    if (version > METASTORE_SCHEMA_VERSION)
        throw Failure(METASTORE_E_NEWER_SCHEMA, "the database has layout version " + std::to_string(version) +
                                                    ", newer than this program knows (" +
                                                    std::to_string(METASTORE_SCHEMA_VERSION) + ")");
    if (version != 1)
        throw Failure(METASTORE_E_NOT_A_DATABASE,
                      "the database has an unknown layout version " + std::to_string(version));
    return Layout::Version1;
}

std::int32_t bringUpToDate(sqlite3* db) {
    switch (classify(db)) {
        case Layout::Empty:
            execute(db, kCreateTables);
            execute(db, kCreateView);
            return METASTORE_CREATED;
        case Layout::Version1: upgradeFromVersion1(db); return METASTORE_SCHEMA_UPGRADED;
        case Layout::Current: break;
    }
    return METASTORE_OPENED;
}

}  // namespace

void checkLayout(sqlite3* db) {
    Transaction snapshot(db, false);
    classify(db);
    snapshot.commit();
}

std::int32_t prepareLayout(sqlite3* db) {
    // A file already in the current layout is only read: taking the write lock on
    // every open would queue parallel hosts behind each other for nothing.
    {
        Transaction snapshot(db, false);
        const bool current = classify(db) == Layout::Current;
        snapshot.commit();
        if (current) return METASTORE_OPENED;
    }
    // Another host may have created or upgraded the file since: decide again under
    // the write lock.
    Transaction transaction(db);
    const std::int32_t result = bringUpToDate(db);
    transaction.commit();
    return result;
}

}  // namespace metastore
