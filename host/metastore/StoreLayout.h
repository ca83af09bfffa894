// The tables of the metadata database (described in MetadataStore.h) and how an opened
// file is brought to the current layout.
#pragma once

#include <cstdint>

struct sqlite3;

namespace metastore {

// Reads what the file holds without changing it; throws metastore::Failure for a file that
// is not a database, holds another program's tables or a newer layout.
void checkLayout(sqlite3* db);

// Creates the layout in an empty database (METASTORE_CREATED) or upgrades an older one
// (METASTORE_SCHEMA_UPGRADED) inside one write transaction; a file in the current layout
// is only read (METASTORE_OPENED). Throws metastore::Failure for a file that holds
// something else, a newer layout, or any SQLite error; the file is then left unchanged.
std::int32_t prepareLayout(sqlite3* db);

}  // namespace metastore
