// The SQLite metadata store: opening and layouts, attributes, exact values, item keys
// from outside, failures with reasons, and two processes writing at once.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/metastore/MetadataStore.h"
#include "tests/metastore/TempFolder.h"

namespace {

// Stores are reference counted, so the smart pointer gives back its one reference with Release
// instead of deleting the object.
struct Releaser {
    void operator()(IMetadataStore* store) const { store->Release(); }
};
using StorePtr = std::unique_ptr<IMetadataStore, Releaser>;

// Returns a store that has no database open yet; the reference handed out by the factory passes to
// the StorePtr. The check is an EXPECT because ASSERT macros return without a value and so cannot
// be used in a function that returns one.
StorePtr makeStore() {
    void* out = nullptr;
    EXPECT_EQ(CreateMetadataStore(nullptr, IID_IMetadataStore, &out), S_OK);
    return StorePtr(static_cast<IMetadataStore*>(out));
}

// Builds a VT_R8 value. The braces zero the whole VARIANT first, so no field is left undefined
// when the payload is compared later.
VARIANT number(double value) {
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

// A VT_DATE also holds a double, counted in days from 1899-12-30 with the time of day as the
// fraction. The tag alone tells it from a plain number, and the store checks that tag against the
// attribute's type.
VARIANT date(double value) {
    VARIANT v{};
    v.vt = VT_DATE;
    v.date = value;
    return v;
}

// Writes the raw 64 bits without going through a double, so a NaN's payload or a full-width
// integer arrives unaltered.
VARIANT fromBits(VARTYPE tag, std::uint64_t bits) {
    VARIANT v{};
    v.vt = tag;
    v.payload = bits;
    return v;
}

// Attributes are found by this key; "Tempo" is just the display name. The same literal stands in
// kLayoutVersion1, and the upgrade test reads the old value under this constant, so the two must
// stay equal.
constexpr const char* kTempo = "6C3E2A107F414B8DA2C519E0D4B7F352";
// Serves as both key and display name, which is why the query on the readable view can look for it
// under display_name.
constexpr const char* kDate = "Last_Acquire_Date";

// A store with a fresh database that knows the two attributes the tempo filter writes.
class OpenStore : public ::testing::Test {
protected:
    // The attributes have to exist before a value is written, since a write to an unknown key is
    // refused. A failed ASSERT here keeps the test body from running on a half-prepared store.
    void SetUp() override {
        ASSERT_EQ(store->Open(folder.file("QDAT_1.qdb").c_str(), 1), METASTORE_CREATED);
        ASSERT_EQ(store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0), 0);
        ASSERT_EQ(store->AddAttribute(kDate, kDate, METASTORE_TYPE_DATE, 0), 0);
    }

    // Writes one value in a call of its own. With flags 1 a stored value is replaced, with 0 it is
    // kept, and 2 is refused as an invalid argument.
    std::int32_t put(const char* item, const char* key, const VARIANT& value, int flags = 1) {
        const char* keys[] = {key};
        return store->SetAttributeValues(item, 1, keys, &value, flags);
    }

    // Reads one value. The slot starts as the number -99, so a missing value shows as VT_EMPTY
    // only if the store resets the slot itself. When the result is text, the caller owns the
    // string and must clear it with VariantClear.
    VARIANT get(const char* item, const char* key) {
        VARIANT value = number(-99.0);
        VARIANT* slots[] = {&value};
        const char* keys[] = {key};
        EXPECT_EQ(store->GetAttributeValues(item, 1, keys, slots), 0) << MetadataStoreLastError(store.get());
        return value;
    }

    // Lists the keys by index, in the order the store gives them. The size goes in as the buffer's
    // capacity and comes back as the key's length with its closing NUL, hence size - 1. Count and
    // keys come from separate calls, so the list is consistent only if nobody deletes or adds
    // items in between.
    std::vector<std::string> itemKeys() {
        std::uint32_t count = 0;
        EXPECT_EQ(store->GetItemCount(&count), 0);
        std::vector<std::string> keys;
        for (std::uint32_t i = 0; i < count; ++i) {
            char buffer[1024];
            std::uint32_t size = sizeof buffer;
            EXPECT_EQ(store->GetItemKey(i, buffer, &size), 0);
            keys.emplace_back(buffer, size - 1);
        }
        return keys;
    }

    // Declared before the store on purpose: members are destroyed in reverse order, so the store
    // lets go of its database before the folder object goes.
    TempFolder folder;
    StorePtr store = makeStore();
};

// Runs SQL on a connection of its own, past the store, so a test can lay down databases the store
// itself would not write.
void executeSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // SQLite allocates the message when a statement fails, and it must be given back with
    // sqlite3_free, which accepts null when there was no error.
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Gives the first column of the first row as text. A failed open, bad SQL, no row or a NULL all
// give an empty string, so callers compare with a non-empty text and a failure shows as a
// mismatch. The separate connection sees only what has been committed.
std::string queryText(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
        sqlite3_column_text(statement, 0) != nullptr)
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // Both calls accept null, so this cleanup fits whichever step of the condition failed. The
    // text was copied before, because the column's memory ends with the statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

// The first layout: values kept only as numbers, no readable view.
constexpr const char* kLayoutVersion1 = R"sql(
CREATE TABLE schema_version(version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE attributes(key TEXT PRIMARY KEY, display_name TEXT NOT NULL,
                        type_code INTEGER NOT NULL, flags INTEGER NOT NULL DEFAULT 0);
CREATE TABLE items(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);
CREATE TABLE item_values(item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
                         attribute_key TEXT NOT NULL REFERENCES attributes(key),
                         vt INTEGER NOT NULL, value REAL,
                         PRIMARY KEY (item_id, attribute_key));
INSERT INTO attributes VALUES ('6C3E2A107F414B8DA2C519E0D4B7F352', 'Tempo', 5, 0);
INSERT INTO items VALUES (1, '/music/old.flac');
INSERT INTO item_values VALUES (1, '6C3E2A107F414B8DA2C519E0D4B7F352', 5, 97.25);
)sql";

TEST(MetadataStoreOpen, CreatesThenReopensAndUpgradesAnOlderLayout) {
    TempFolder folder;
    const std::string path = folder.file("QDAT_1.qdb");
    // Each temporary store is released at the end of its own statement, so the database is closed
    // again before the next line opens it.
    EXPECT_EQ(makeStore()->Open(path.c_str(), 1), METASTORE_CREATED);
    EXPECT_EQ(makeStore()->Open(path.c_str(), 1), METASTORE_OPENED);
    // Write-ahead logging is recorded in the database file, so a connection that never set it
    // still reports "wal".
    EXPECT_EQ(queryText(path, "PRAGMA journal_mode"), "wal");

    const std::string old = folder.file("old.qdb");
    executeSql(old, kLayoutVersion1);
    StorePtr store = makeStore();
    // The version 1 row makes this an upgrade rather than a plain open. The value 97.25, stored as
    // a REAL with type 5, has to come out as a VT_R8 afterwards.
    ASSERT_EQ(store->Open(old.c_str(), 1), METASTORE_SCHEMA_UPGRADED) << MetadataStoreLastError(store.get());
    VARIANT value{};
    VARIANT* slots[] = {&value};
    const char* keys[] = {kTempo};
    ASSERT_EQ(store->GetAttributeValues("/music/old.flac", 1, keys, slots), 0);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 97.25);
    store->Close();
    // A second open gives METASTORE_OPENED and not another upgrade, which shows that the new
    // version number was stored with the new layout.
    EXPECT_EQ(makeStore()->Open(old.c_str(), 1), METASTORE_OPENED);
}

TEST(MetadataStoreOpen, SecondOpenSwitchesToTheNewFile) {
    TempFolder folder;
    StorePtr store = makeStore();
    ASSERT_EQ(store->Open(folder.file("a.qdb").c_str(), 1), METASTORE_CREATED);
    ASSERT_EQ(store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0), 0);
    // No Close comes first: Open on an open store leaves a.qdb and its attributes behind.
    ASSERT_EQ(store->Open(folder.file("b.qdb").c_str(), 1), METASTORE_CREATED);
    // Starts at 1, the opposite of the expected answer, so the test passes only if the call writes
    // 0.
    std::int32_t found = 1;
    ASSERT_EQ(store->HasAttribute(kTempo, &found), 0);
    EXPECT_EQ(found, 0);
}

// Another host in the middle of a write must not hold up a host that opens the
// database and reads: only writes wait for the write lock.
TEST(MetadataStoreOpen, OpensAndReadsWhileAnotherHostHoldsTheWriteLock) {
    TempFolder folder;
    const std::string path = folder.file("QDAT_1.qdb");
    {
        // The block ends this store before the raw connection opens, so the writer below is the
        // only other party on the file while the second store opens.
        StorePtr first = makeStore();
        ASSERT_EQ(first->Open(path.c_str(), 1), METASTORE_CREATED);
        ASSERT_EQ(first->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0), 0);
        const VARIANT value = number(121.0);
        const char* keys[] = {kTempo};
        ASSERT_EQ(first->SetAttributeValues("/music/a.flac", 1, keys, &value, 1), 0);
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write. An Open
    // that wrote anything, even a repeated table creation, would now have to wait for this
    // connection.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    StorePtr store = makeStore();
    ASSERT_EQ(store->Open(path.c_str(), 1), METASTORE_OPENED) << MetadataStoreLastError(store.get());
    std::int32_t found = 0;
    EXPECT_EQ(store->HasAttribute(kTempo, &found), 0);
    EXPECT_EQ(found, 1);
    VARIANT value{};
    VARIANT* slots[] = {&value};
    const char* keys[] = {kTempo};
    ASSERT_EQ(store->GetAttributeValues("/music/a.flac", 1, keys, slots), 0);
    EXPECT_EQ(value.dblVal, 121.0);

    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    // With the lock given back, the store that opened during the other's transaction must be able
    // to write as well, without being reopened.
    const VARIANT next = number(122.0);
    EXPECT_EQ(store->SetAttributeValues("/music/a.flac", 1, keys, &next, 1), 0);
}

TEST(MetadataStoreOpen, RefusesBadArgumentsAndWorksOnlyWhenOpen) {
    TempFolder folder;
    StorePtr store = makeStore();
    EXPECT_EQ(store->Open(nullptr, 1), METASTORE_E_INVALID_ARGUMENT);
    EXPECT_EQ(store->Open("", 1), METASTORE_E_INVALID_ARGUMENT);
    // The second argument is checked too: 2 is refused, although the path is the same one that
    // opens at the end of this test.
    EXPECT_EQ(store->Open(folder.file("x.qdb").c_str(), 2), METASTORE_E_INVALID_ARGUMENT);
    std::int32_t found = 0;
    std::uint32_t count = 0;
    EXPECT_EQ(store->HasAttribute(kTempo, &found), METASTORE_E_NOT_OPEN);
    EXPECT_EQ(store->GetItemCount(&count), METASTORE_E_NOT_OPEN);
    EXPECT_STREQ(MetadataStoreLastError(store.get()), "cannot count the items: no database is open");
    // Closing a store that has nothing open is not an error, so callers need not track whether
    // Open succeeded.
    EXPECT_EQ(store->Close(), 0);
    EXPECT_EQ(store->Open(folder.file("x.qdb").c_str(), 1), METASTORE_CREATED);
    // The success of Open clears the reason left by the earlier refusals. A null store also gives
    // an empty text, not a null pointer.
    EXPECT_STREQ(MetadataStoreLastError(store.get()), "");
    EXPECT_STREQ(MetadataStoreLastError(nullptr), "");
}

TEST(MetadataStoreOpen, ForeignAndNewerDatabasesAreRefusedUntouched) {
    TempFolder folder;
    const std::string foreign = folder.file("foreign.qdb");
    executeSql(foreign, "CREATE TABLE songs(title TEXT)");
    const std::string newer = folder.file("newer.qdb");
    // Version 3 stands for a layout this store does not know. It must be left as it is, because an
    // upgrade step could only damage tables whose meaning has changed.
    executeSql(newer, "CREATE TABLE schema_version(version INTEGER); INSERT INTO schema_version VALUES (3)");
    StorePtr store = makeStore();
    EXPECT_EQ(store->Open(foreign.c_str(), 1), METASTORE_E_NOT_A_DATABASE);
    // The count of 1 covers just the songs table: the refused Open added no tables of its own. The
    // same store then tries the next file, so a failed Open leaves it usable.
    EXPECT_EQ(queryText(foreign, "SELECT count(*) FROM sqlite_master"), "1");
    EXPECT_EQ(store->Open(newer.c_str(), 1), METASTORE_E_NEWER_SCHEMA);
    EXPECT_EQ(queryText(newer, "SELECT version FROM schema_version"), "3");
}

TEST(MetadataStoreFactory, HandsOutTheStoreInterfacesOnly) {
    // Starts as a non-null pointer so that the checks below show the factory sets it to null when
    // it refuses.
    void* out = reinterpret_cast<void*>(1);
    // This need only be non-null and points at no real object, so the factory has to refuse
    // aggregation without calling through it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&out);
    EXPECT_EQ(CreateMetadataStore(outer, IID_IMetadataStore, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CreateMetadataStore(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CreateMetadataStore(nullptr, IID_IMetadataStore, nullptr), E_POINTER);
    ASSERT_EQ(CreateMetadataStore(nullptr, IID_IUnknown, &out), S_OK);
    auto* unknown = static_cast<IUnknown*>(out);
    void* diagnostics = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMetadataStoreDiagnostics, &diagnostics), S_OK);
    // The references can be counted here: the factory gives one, QueryInterface makes it two, and
    // this Release leaves one. The same holds for the maintenance interface, so the last Release
    // reaches 0. All interfaces share the one count.
    EXPECT_EQ(static_cast<IMetadataStoreDiagnostics*>(diagnostics)->Release(), 1u);
    void* maintenance = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IMetadataStoreMaintenance, &maintenance), S_OK);
    EXPECT_EQ(static_cast<IMetadataStoreMaintenance*>(maintenance)->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(OpenStore, AttributesAreCreatedOnceAndDescribeThemselves) {
    std::int32_t found = 0;
    ASSERT_EQ(store->HasAttribute(kTempo, &found), 0);
    EXPECT_NE(found, 0);
    ASSERT_EQ(store->HasAttribute("Mood", &found), 0);
    EXPECT_EQ(found, 0);

    // Another host may create the same attribute at the same moment: not an error.
    EXPECT_EQ(store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0), 0);
    // Repeating an attribute is accepted when the type agrees; another type under the same key is
    // refused, since values already stored would no longer fit it.
    EXPECT_EQ(store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DATE, 0), METASTORE_E_TYPE_MISMATCH);
    EXPECT_EQ(store->AddAttribute("Mood", "Mood", 9, 0), METASTORE_E_INVALID_ARGUMENT);
    // The two are those added in SetUp; neither the repeated nor the refused calls left a row
    // behind.
    EXPECT_EQ(queryText(folder.file("QDAT_1.qdb"), "SELECT count(*) FROM attributes"), "2");

    char name[6];
    // "Tempo" needs six bytes with its closing NUL, so a capacity of 5 is refused and size comes
    // back as 6. That value then goes straight into the second call as the capacity, which is the
    // intended way to size a buffer.
    std::uint32_t size = 5;
    std::int32_t type = 0;
    EXPECT_EQ(store->GetAttributeInfo(kTempo, name, &size, &type), METASTORE_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(store->GetAttributeInfo(kTempo, name, &size, &type), 0);
    EXPECT_STREQ(name, "Tempo");
    EXPECT_EQ(type, METASTORE_TYPE_DOUBLE);
    EXPECT_EQ(store->GetAttributeInfo("Mood", name, &size, &type), METASTORE_E_UNKNOWN_ATTRIBUTE);
}

TEST_F(OpenStore, ValuesReadBackWithTheirTagAndExactBytes) {
    const struct {
        const char* key;
        VARIANT value;
    } cases[] = {
        {kTempo, number(128.0)},
        {kTempo, number(-1.0)},
        {kTempo, number(-0.0)},
        {kTempo, number(std::numeric_limits<double>::denorm_min())},
        {kTempo, number(-std::numeric_limits<double>::infinity())},
        {kTempo, fromBits(VT_R8, 0x7FF80000DEADBEEFull)},  // a NaN with a payload
        {kDate, date(44999.631550925926)},
        {kDate, date(-1.25)},
    };
    // All cases write to the same item, so each put replaces the value before it under the same
    // key.
    for (const auto& c : cases) {
        ASSERT_EQ(put("/music/a.flac", c.key, c.value), 0) << MetadataStoreLastError(store.get());
        const VARIANT back = get("/music/a.flac", c.key);
        EXPECT_EQ(back.vt, c.value.vt);
        // The bits are compared rather than the doubles: -0.0 equals 0.0 as a number, and a NaN
        // does not even equal itself, so a comparison of dblVal would miss a lost sign and reject
        // a correct NaN.
        EXPECT_EQ(back.payload, c.value.payload) << std::hex << c.value.payload;
    }
}

// The host's own counters and file identities: 64-bit integers, every bit kept,
// and only VT_I8 values in such an attribute.
TEST_F(OpenStore, IntegerValuesKeepAllSixtyFourBits) {
    ASSERT_EQ(store->AddAttribute("Count", "Count", METASTORE_TYPE_INT64, 0), 0);
    // The patterns cover zero, the sign bit alone, all bits set, 2^53 + 1, which a double cannot
    // hold exactly, and bits that would be a NaN if taken for a double. A detour through floating
    // point would alter some of them.
    for (const std::uint64_t bits : {std::uint64_t{0}, std::uint64_t{1} << 63, ~std::uint64_t{0},
                                     (std::uint64_t{1} << 53) + 1, std::uint64_t{0x7FF8000000000001}}) {
        ASSERT_EQ(put("/music/a.flac", "Count", fromBits(VT_I8, bits)), 0) << MetadataStoreLastError(store.get());
        const VARIANT back = get("/music/a.flac", "Count");
        EXPECT_EQ(back.vt, VT_I8);
        EXPECT_EQ(back.payload, bits) << std::hex << bits;
    }
    ASSERT_EQ(put("/music/a.flac", "Count", fromBits(VT_I8, 1234567)), 0);
    EXPECT_EQ(queryText(folder.file("QDAT_1.qdb"),
                        "SELECT CAST(value AS INTEGER) FROM item_values_readable WHERE attribute_key = 'Count'"),
              "1234567");
    // The tag must match the attribute's type exactly; 3.0 is not turned into an integer, nor the
    // integer 3 into a tempo.
    EXPECT_EQ(put("/music/a.flac", "Count", number(3.0)), METASTORE_E_TYPE_MISMATCH);
    EXPECT_EQ(put("/music/a.flac", kTempo, fromBits(VT_I8, 3)), METASTORE_E_TYPE_MISMATCH);
}

// What is committed reaches the database file itself on a checkpoint, unless
// another connection still reads an older state.
TEST_F(OpenStore, CheckpointLeavesTheFileAloneHoldingEveryCommit) {
    const std::string path = folder.file("QDAT_1.qdb");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    // BEGIN alone takes no snapshot; the SELECT does. It runs before the put, so this reader holds
    // the state without the new value and the checkpoint cannot finish.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM items;", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(128.0)), 0);
    EXPECT_EQ(MetadataStoreCheckpoint(store.get()), METASTORE_E_BUSY);
    // The result says just "busy", so the message has to name the cause.
    EXPECT_NE(std::string(MetadataStoreLastError(store.get())).find("older state"), std::string::npos);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(MetadataStoreCheckpoint(store.get()), 0) << MetadataStoreLastError(store.get());

    // A copy of the main file only, made while both connections are still open.
    const std::string copy = folder.file("copy.qdb");
    {
        // The write-ahead log is left out of the copy, so a value found in it can only have come
        // from the main file.
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    // Closed after the copy was made, so that no closing connection can be what moved the log into
    // the file.
    sqlite3_close(reader);
    EXPECT_EQ(queryText(copy, "SELECT value FROM item_values_readable WHERE item_key = '/music/a.flac'"), "128.0");

    ASSERT_EQ(store->Close(), 0);
    EXPECT_EQ(MetadataStoreCheckpoint(store.get()), METASTORE_E_NOT_OPEN);
}

TEST_F(OpenStore, RefusedValuesStoreNothing) {
    const char* keys[] = {kTempo, "Mood"};
    const VARIANT values[] = {number(120.0), number(3.0)};
    // Tempo is known and its value valid, but Mood is not, so the whole call is refused. Were the
    // keys written one by one without undoing, a tempo of 120 would be left behind.
    EXPECT_EQ(store->SetAttributeValues("/music/a.flac", 2, keys, values, 1), METASTORE_E_UNKNOWN_ATTRIBUTE);
    EXPECT_NE(std::string(MetadataStoreLastError(store.get())).find("\"Mood\""), std::string::npos);
    EXPECT_EQ(put("/music/a.flac", kTempo, date(45000.0)), METASTORE_E_TYPE_MISMATCH);
    EXPECT_EQ(put("/music/a.flac", kTempo, number(1.0), 2), METASTORE_E_INVALID_ARGUMENT);
    // Null and the empty string are both refused as item keys, by write, read and delete alike.
    // The read passes a count of 1, so just the first of the two keys is used.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(put(empty, kTempo, number(120.0)), METASTORE_E_INVALID_ARGUMENT);
        VARIANT value{};
        VARIANT* slots[] = {&value};
        EXPECT_EQ(store->GetAttributeValues(empty, 1, keys, slots), METASTORE_E_INVALID_ARGUMENT);
        EXPECT_EQ(store->DeleteItem(empty), METASTORE_E_INVALID_ARGUMENT);
    }
    // No refused write may leave an item without values either, so the list has to be empty.
    EXPECT_TRUE(itemKeys().empty());
    EXPECT_EQ(get("/music/a.flac", kTempo).vt, VT_EMPTY);
    // Reading an attribute that does not exist succeeds and gives VT_EMPTY, unlike writing it,
    // which is an error. A reader can thus ask for keys that no one has added yet.
    EXPECT_EQ(get("/music/a.flac", "Mood").vt, VT_EMPTY);
}

TEST_F(OpenStore, ReplaceFlagDecidesWhetherAStoredValueChanges) {
    ASSERT_EQ(put("/music/a.flac", kTempo, number(120.0)), 0);
    // The call returns 0 even though the stored 120 stays; a caller that must know which value won
    // has to read it back.
    ASSERT_EQ(put("/music/a.flac", kTempo, number(90.0), 0), 0);
    EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, 120.0);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(90.0), 1), 0);
    EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, 90.0);
}

// A tempo set by hand is the user's: a commit that replaces "Tempo" without the mark
// (the plug-in's, however late it comes) keeps it and writes the rest; a write that
// carries the mark (a new hand-set value, or its clearing) replaces it.
TEST_F(OpenStore, TempoSetByHandIsKeptAgainstWritesWithoutTheMark) {
    ASSERT_EQ(store->AddAttribute(METASTORE_HAND_SET_KEY, METASTORE_HAND_SET_KEY, METASTORE_TYPE_DOUBLE, 0), 0);
    struct Case {
        const char* name;
        std::optional<double> mark;  // the item's hand-set mark before the write
        bool withMark;               // the write sets the mark (to 1) too
        double tempo;                // "Tempo" after the write of 90 over 128
    };
    // The mark protects a tempo only when it is 1: with 0, 2 or no mark at all, the 128 gives way
    // to 90. In the last case the mark is 1 as well, but the write carries it, so the new tempo
    // goes in.
    const Case cases[] = {
        {"no mark", std::nullopt, false, 90}, {"not set by hand", 0, false, 90},  {"cleared", 2, false, 90},
        {"set by hand", 1, false, 128},       {"set by hand again", 1, true, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An item per case keeps a mark set in one of them from reaching the next.
        const std::string item = std::string("/music/") + c.name + ".flac";
        ASSERT_EQ(put(item.c_str(), kTempo, number(128)), 0);
        if (c.mark) {
            ASSERT_EQ(put(item.c_str(), METASTORE_HAND_SET_KEY, number(*c.mark)), 0);
        }
        // Both kinds of write have two keys, so the second slot carries either the mark or the
        // date. The date shows that keeping the tempo does not drop the rest of the call.
        const char* keys[] = {kTempo, c.withMark ? METASTORE_HAND_SET_KEY : kDate};
        const VARIANT values[] = {number(90), c.withMark ? number(1) : date(46000.5)};
        ASSERT_EQ(store->SetAttributeValues(item.c_str(), 2, keys, values, 1), 0);
        EXPECT_EQ(get(item.c_str(), kTempo).dblVal, c.tempo);
        if (!c.withMark) {
            EXPECT_EQ(get(item.c_str(), kDate).date, 46000.5);  // the rest is written
        }
    }
}

TEST_F(OpenStore, ItemKeysFromOutsideAreStoredAndReadBackExactly) {
    const std::vector<std::string> keys = {
        "/music/it's here.flac",
        "/music/a;b;c.mp3",
        "'); DROP TABLE items; --",
        "/music/\"quoted\".ogg",
        "/music/Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.flac",
        "/music/latin1 \xE9t\xE9 \xFF\xFE.wav",
        "%s%n?1 :name @x $y",
        std::string(259, 'k'),
    };
    // Each key gets its own index as tempo, so two keys confused with each other show up as a
    // wrong number when read back.
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(put(keys[i].c_str(), kTempo, number(static_cast<double>(i))), 0) << keys[i];
    std::vector<std::string> byteOrder = keys;
    // std::string compares characters as unsigned bytes, which gives the same order as SQLite's
    // default comparison of text. Keys with bytes above 0x7F, valid UTF-8 or not, therefore sort
    // after ASCII.
    std::sort(byteOrder.begin(), byteOrder.end());
    EXPECT_EQ(itemKeys(), byteOrder);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(get(keys[i].c_str(), kTempo).dblVal, static_cast<double>(i)) << keys[i];
    // Eight keys, eight rows: the table survived the key that looks like SQL, and no key was split
    // or merged.
    EXPECT_EQ(queryText(folder.file("QDAT_1.qdb"), "SELECT count(*) FROM items"), "8");
}

TEST_F(OpenStore, ItemKeyCopyIsBoundedAndDeletedItemsDisappear) {
    ASSERT_EQ(put("/music/b.flac", kTempo, number(1.0)), 0);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(2.0)), 0);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // The key at index 0 is "/music/a.flac", since the list is sorted: 13 characters plus the NUL
    // make 14 bytes. A capacity of 13 is one too few, so the needed size is reported and the
    // buffer stays as it was.
    std::uint32_t size = 13;
    EXPECT_EQ(store->GetItemKey(0, buffer, &size), METASTORE_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(buffer[0], '#');
    size = 0;
    // A null buffer with size 0 is the way to ask for the needed length before allocating.
    EXPECT_EQ(store->GetItemKey(1, nullptr, &size), METASTORE_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 14u);
    // Two items have the indexes 0 and 1, so 2 is just past the end.
    EXPECT_EQ(store->GetItemKey(2, buffer, &size), METASTORE_E_NOT_FOUND);

    ASSERT_EQ(store->DeleteItem("/music/a.flac"), 0);
    // Deleting is not repeatable without notice: the second call reports that the item is gone.
    EXPECT_EQ(store->DeleteItem("/music/a.flac"), METASTORE_E_NOT_FOUND);
    EXPECT_EQ(itemKeys(), std::vector<std::string>{"/music/b.flac"});
    EXPECT_EQ(get("/music/a.flac", kTempo).vt, VT_EMPTY);
}

TEST_F(OpenStore, RenamedItemsKeepEveryValueAndAnyFailureRenamesNone) {
    ASSERT_EQ(put("/old/a.flac", kTempo, number(87.0)), 0);
    ASSERT_EQ(put("/old/a.flac", kDate, date(44999.631550925926)), 0);
    ASSERT_EQ(put("/old/b.flac", kTempo, number(100.0)), 0);
    ASSERT_EQ(put("/new/c.flac", kTempo, number(120.0)), 0);
    void* raw = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IMetadataStoreMaintenance, &raw), S_OK);
    // QueryInterface added a reference for this pointer, which the Release at the end gives back.
    // It is separate from the reference held by the fixture's StorePtr.
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    const std::vector<std::string> before = itemKeys();

    struct Refused {
        std::vector<const char*> from, to;
        std::int32_t result;
    };
    // In the three cases with two pairs, the first could be carried out alone and the failure
    // comes with the second. A rename done pair by pair without undoing would leave a changed
    // list, which the check against before would show.
    for (const Refused& c : std::vector<Refused>{
             {{"/old/a.flac", "/old/b.flac"},
              {"/new/a.flac", "/new/c.flac"},
              METASTORE_E_EXISTS},  // the second is taken
             {{"/old/a.flac", "/old/b.flac"}, {"/new/x.flac", "/new/x.flac"}, METASTORE_E_EXISTS},  // twice the same
             {{"/old/a.flac", "/old/gone.flac"}, {"/new/a.flac", "/new/g.flac"}, METASTORE_E_NOT_FOUND},
             {{"/old/a.flac"}, {""}, METASTORE_E_INVALID_ARGUMENT},
         }) {
        EXPECT_EQ(upkeep->RenameItems(static_cast<std::uint32_t>(c.from.size()), c.from.data(), c.to.data()), c.result)
            << c.to.back();
        EXPECT_EQ(itemKeys(), before);
        // The list alone would not show values lost in a refused rename, so one is read as well.
        EXPECT_EQ(get("/old/a.flac", kTempo).dblVal, 87.0);
    }

    const char* from[] = {"/old/a.flac", "/old/b.flac"};
    const char* to[] = {"/new/a.flac", "/new/b.flac"};
    ASSERT_EQ(upkeep->RenameItems(2, from, to), 0) << MetadataStoreLastError(store.get());
    EXPECT_EQ(itemKeys(), (std::vector<std::string>{"/new/a.flac", "/new/b.flac", "/new/c.flac"}));
    EXPECT_EQ(get("/new/a.flac", kTempo).dblVal, 87.0);
    EXPECT_EQ(get("/new/a.flac", kDate).date, 44999.631550925926);
    EXPECT_EQ(get("/new/b.flac", kTempo).dblVal, 100.0);
    // Reading under the old key gives nothing: the item was moved, not copied.
    EXPECT_EQ(get("/old/a.flac", kTempo).vt, VT_EMPTY);
    upkeep->Release();
}

// A host's batch: one transaction over many calls, seen by other hosts only once
// committed, undone whole by a rollback or a close; a call refused inside it is undone
// alone.
TEST_F(OpenStore, BatchIsOneTransactionAndARefusedStepInsideItIsUndoneAlone) {
    void* raw = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IMetadataStoreMaintenance, &raw), S_OK);
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    // A second store has a connection of its own, so it sees what other hosts would see: committed
    // data and nothing from the open batch.
    StorePtr other = makeStore();
    ASSERT_EQ(other->Open(folder.file("QDAT_1.qdb").c_str(), 1), METASTORE_OPENED);
    // Gives -99 when the other store finds no tempo, a number that no put in this test stores, so
    // "not there" cannot be mistaken for a value.
    const auto seenByOther = [&](const char* item) {
        VARIANT value{};
        VARIANT* slots[] = {&value};
        const char* keys[] = {kTempo};
        EXPECT_EQ(other->GetAttributeValues(item, 1, keys, slots), 0);
        return value.vt == VT_R8 ? value.dblVal : -99.0;
    };

    ASSERT_EQ(put("/music/c.flac", kTempo, number(90.0)), 0);
    ASSERT_EQ(upkeep->BeginBatch(), 0) << MetadataStoreLastError(store.get());
    // Batches do not nest. The refused second call leaves the first batch open, as the writes that
    // follow show.
    EXPECT_EQ(upkeep->BeginBatch(), METASTORE_E_FAILED);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(120.0)), 0);
    ASSERT_EQ(store->AddAttribute("Kadrel_Extra", "Kadrel_Extra", METASTORE_TYPE_DOUBLE, 0), 0);
    ASSERT_EQ(put("/music/b.flac", "Kadrel_Extra", number(1.0)), 0);
    // The first rename would go through, the second is refused: neither stays.
    const char* from[] = {"/music/a.flac", "/music/b.flac"};
    const char* to[] = {"/music/x.flac", "/music/c.flac"};
    // Here a.flac could become x.flac, but c.flac already exists, so the call fails and its first
    // half is undone. The batch around it goes on: the tempo of 120 written earlier is still
    // readable on this connection.
    EXPECT_EQ(upkeep->RenameItems(2, from, to), METASTORE_E_EXISTS);
    EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, 120.0);
    EXPECT_EQ(seenByOther("/music/a.flac"), -99.0);
    ASSERT_EQ(upkeep->CommitBatch(), 0) << MetadataStoreLastError(store.get());
    EXPECT_EQ(seenByOther("/music/a.flac"), 120.0);
    EXPECT_EQ(itemKeys(), (std::vector<std::string>{"/music/a.flac", "/music/b.flac", "/music/c.flac"}));

    ASSERT_EQ(upkeep->BeginBatch(), 0);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(60.0)), 0);
    ASSERT_EQ(store->DeleteItem("/music/b.flac"), 0);
    // Takes back both steps, the tempo of 60 and the deletion, so the tempo is 120 again and
    // b.flac is back among the three items.
    ASSERT_EQ(upkeep->RollbackBatch(), 0);
    EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, 120.0);
    EXPECT_EQ(itemKeys().size(), 3u);

    // Closed with a batch open: nothing of it is kept.
    ASSERT_EQ(upkeep->BeginBatch(), 0);
    ASSERT_EQ(put("/music/d.flac", kTempo, number(77.0)), 0);
    ASSERT_EQ(store->Close(), 0);
    // Asked through the other store, because the first one is closed at this point.
    EXPECT_EQ(seenByOther("/music/d.flac"), -99.0);
    ASSERT_EQ(store->Open(folder.file("QDAT_1.qdb").c_str(), 1), METASTORE_OPENED);
    EXPECT_EQ(get("/music/d.flac", kTempo).vt, VT_EMPTY);

    // A database is open again but has no batch, so the result is a plain failure; after the Close
    // below, the answer is that nothing is open. The upkeep pointer stays valid through Close and
    // Open, since it belongs to the store and not to a connection.
    EXPECT_EQ(upkeep->CommitBatch(), METASTORE_E_FAILED);
    EXPECT_EQ(upkeep->RollbackBatch(), METASTORE_E_FAILED);
    ASSERT_EQ(store->Close(), 0);
    EXPECT_EQ(upkeep->BeginBatch(), METASTORE_E_NOT_OPEN);
    upkeep->Release();
}

TEST_F(OpenStore, ItemListFollowsWhatOtherHostsWrite) {
    ASSERT_EQ(put("/music/b.flac", kTempo, number(1.0)), 0);
    // Listing once before the other store writes matters: a list remembered from this call would
    // be out of date in the checks below.
    EXPECT_EQ(itemKeys(), std::vector<std::string>{"/music/b.flac"});
    StorePtr other = makeStore();
    ASSERT_EQ(other->Open(folder.file("QDAT_1.qdb").c_str(), 1), METASTORE_OPENED);
    const char* keys[] = {kTempo};
    const VARIANT value = number(2.0);
    ASSERT_EQ(other->SetAttributeValues("/music/a.flac", 1, keys, &value, 1), 0);
    EXPECT_EQ(itemKeys(), (std::vector<std::string>{"/music/a.flac", "/music/b.flac"}));
    // The deletion is checked apart from the insertion, since both change the indexes that
    // GetItemKey works with.
    ASSERT_EQ(other->DeleteItem("/music/b.flac"), 0);
    EXPECT_EQ(itemKeys(), std::vector<std::string>{"/music/a.flac"});
}

// A store reuses its statements from one call to the next; none of them may keep a
// read snapshot open between calls, or the store would read old values and a
// checkpoint could not empty the write-ahead log.
TEST_F(OpenStore, StatementsKeptBetweenCallsHoldNoSnapshot) {
    ASSERT_EQ(put("/music/a.flac", kTempo, number(1.0)), 0);
    StorePtr other = makeStore();
    ASSERT_EQ(other->Open(folder.file("QDAT_1.qdb").c_str(), 1), METASTORE_OPENED);
    const char* keys[] = {kTempo};
    // Each round reads the value of the round before, then the other store writes the next one: 1
    // is read and 2 stored, 2 read and 3 stored, 3 read and 4 stored. A statement left unfinished
    // would keep showing the older number.
    for (const double stored : {2.0, 3.0, 4.0}) {
        EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, stored - 1.0);
        std::int32_t found = 0;
        ASSERT_EQ(store->HasAttribute(kTempo, &found), 0);
        EXPECT_EQ(itemKeys(), std::vector<std::string>{"/music/a.flac"});
        const VARIANT value = number(stored);
        ASSERT_EQ(other->SetAttributeValues("/music/a.flac", 1, keys, &value, 1), 0);
        EXPECT_EQ(queryText(folder.file("QDAT_1.qdb"), "PRAGMA wal_checkpoint(TRUNCATE)"), "0")
            << "a reader still holds the log after storing " << stored;
    }
    EXPECT_EQ(get("/music/a.flac", kTempo).dblVal, 4.0);
}

// Each connection has statements of its own: two stores on two files, used in turns,
// each read their own file.
TEST_F(OpenStore, StoresOnTwoFilesEachReadTheirOwn) {
    StorePtr other = makeStore();
    ASSERT_EQ(other->Open(folder.file("other.qdb").c_str(), 1), METASTORE_CREATED);
    // One round would not be enough: from the second on, each store runs a statement it has used
    // before, after the other store has used its own.
    for (int round = 0; round < 3; ++round) {
        for (IMetadataStore* s : {store.get(), other.get()}) {
            std::int32_t found = -1;
            ASSERT_EQ(s->HasAttribute(kTempo, &found), 0);
            // SetUp added the tempo attribute to the fixture's file only, so the two stores must
            // give different answers to the same question.
            EXPECT_EQ(found, s == store.get() ? 1 : 0) << "round " << round;
        }
    }
}

TEST_F(OpenStore, ReadableViewShowsDatesAsText) {
    // The 44999 days lead to 2023-03-14, and the fraction 0.631550925926 of 86400 seconds is 54566
    // seconds, or 15:09:26.
    ASSERT_EQ(put("/music/a.flac", kDate, date(44999.631550925926)), 0);
    // Before 1899-12-30 the whole part counts days backwards, but the fraction still counts
    // forward from midnight. So -1.25 is one day back, 1899-12-29, plus a quarter of a day: 06:00.
    // Plain arithmetic on the number would give 18:00 on the 28th.
    ASSERT_EQ(put("/music/old.flac", kDate, date(-1.25)), 0);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(128.0)), 0);
    const std::string path = folder.file("QDAT_1.qdb");
    EXPECT_EQ(queryText(path,
                        "SELECT value FROM item_values_readable WHERE item_key = '/music/a.flac' "
                        "AND display_name = 'Last_Acquire_Date'"),
              "2023-03-14 15:09:26");
    EXPECT_EQ(queryText(path, "SELECT value FROM item_values_readable WHERE item_key = '/music/old.flac'"),
              "1899-12-29 06:00:00");
    EXPECT_EQ(queryText(path, "SELECT value FROM item_values_readable WHERE display_name = 'Tempo'"), "128.0");
}

// ---- Text values and reading the whole library -----------------------------------------

constexpr const char* kTitle = "Kadrel_Title";

// The length is passed in bytes, so NULs inside the text are kept. The returned VARIANT owns the
// string: the caller clears it once with VariantClear, and a plain copy of the struct points at
// the same string and must not be cleared as well.
VARIANT text(const std::string& bytes) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringByteLen(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return v;
}

// Takes the length stored with the string, not the distance to the first NUL, and copies the
// bytes, so the result outlives a VariantClear.
std::string bytesOf(const VARIANT& v) { return std::string(v.bstrVal, SysStringByteLen(v.bstrVal)); }

// Text that a number-typed column would change ("07", "1e3"), that C strings would cut
// (a NUL), that is not UTF-8, empty, or long: each reads back byte for byte, directly
// and through the whole-library read, and sqlite3 shows it as text.
TEST_F(OpenStore, TextValuesReadBackByteForByte) {
    ASSERT_EQ(store->AddAttribute(kTitle, kTitle, METASTORE_TYPE_TEXT, 0), 0);
    const std::vector<std::string> texts = {
        "07", "1e3", std::string("a\0b", 3), "\xff\xfe caf\xe9", "", std::string(100000, 'x'), "Ann \u2013 \"Kick\""};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string item = "/music/" + std::to_string(i) + ".flac";
        VARIANT v = text(texts[i]);
        ASSERT_EQ(put(item.c_str(), kTitle, v), 0) << MetadataStoreLastError(store.get());
        // Cleared before the value is read back, so what get returns cannot depend on the caller's
        // memory.
        VariantClear(&v);
        VARIANT back = get(item.c_str(), kTitle);
        ASSERT_EQ(back.vt, VT_BSTR) << i;
        EXPECT_EQ(bytesOf(back), texts[i]) << i;
        VariantClear(&back);
    }
    std::vector<std::string> listed(texts.size());
    const char* keys[] = {kTitle};
    // The lambda captures nothing, so it can be passed as a plain function pointer; its state
    // travels through the context argument instead.
    const auto visit = [](void* context, const char* itemKey, const VARIANT* values) -> std::int32_t {
        auto& out = *static_cast<std::vector<std::string>*>(context);
        // The seven characters of "/music/" are cut off, and stoul stops at the dot, so
        // "/music/3.flac" fills slot 3. The bytes are copied here, during the visit, and at()
        // throws for an index outside the list.
        out.at(std::stoul(std::string(itemKey).substr(7))) = bytesOf(values[0]);
        return 0;
    };
    void* raw = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IMetadataStoreMaintenance, &raw), S_OK);
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    EXPECT_EQ(upkeep->ReadAllItems(1, keys, visit, &listed), 0);
    upkeep->Release();
    // Comparing the whole vector checks at once that each text landed under its own item.
    EXPECT_EQ(listed, texts);
    EXPECT_EQ(queryText(folder.file("QDAT_1.qdb"),
                        "SELECT CAST(value AS TEXT) FROM item_values_readable "
                        "WHERE item_key = '/music/0.flac'"),
              "07");
    // A text is no number, and a number no text.
    VARIANT textTempo = text("120");
    EXPECT_EQ(put("/music/0.flac", kTempo, textTempo), METASTORE_E_TYPE_MISMATCH);
    VariantClear(&textTempo);
    EXPECT_EQ(put("/music/0.flac", kTitle, number(120)), METASTORE_E_TYPE_MISMATCH);
}

// Many values read in one call are the values read one at a time: present or not, text
// or number, a key asked for twice, and nothing of another item with the same values.
TEST_F(OpenStore, ManyValuesInOneCallReadAsEachAlone) {
    ASSERT_EQ(store->AddAttribute(kTitle, kTitle, METASTORE_TYPE_TEXT, 0), 0);
    ASSERT_EQ(store->AddAttribute("Mood", "Mood", METASTORE_TYPE_DOUBLE, 0), 0);
    ASSERT_EQ(put("/music/a.flac", kTempo, number(120.5)), 0);
    ASSERT_EQ(put("/music/a.flac", kDate, date(46380.75)), 0);
    // The length of 6 is given because the literal has a NUL inside: Caf, the byte 0xE9, the NUL
    // and x. A constructor without a length would stop after four bytes.
    VARIANT title = text(std::string("Caf\xe9\0x", 6));
    ASSERT_EQ(put("/music/a.flac", kTitle, title), 0);
    VariantClear(&title);
    // Mood is stored for b.flac alone, so each request for it on a.flac must come back empty; a
    // value here would have leaked from the other item.
    ASSERT_EQ(put("/music/b.flac", "Mood", number(3)), 0);
    // The lists ask for 1, 3, 4, 6 and 13 keys, in changing order and with repeats, so results
    // have to be placed by position in the request and not by the order in which rows are found.
    const std::vector<std::vector<const char*>> asked = {
        {kTempo},
        {kTempo, kDate, kTitle},
        {kTitle, "Mood", kTempo, kDate},
        {"Mood", kTitle, kTitle, kDate, kTempo, "Mood"},
        {kTempo, kDate, kTitle, "Mood", kTempo, kDate, kTitle, "Mood", kTitle, kTempo, "Mood", kDate, kTitle},
    };
    for (const std::vector<const char*>& keys : asked) {
        // Sized before the pointers are taken and never resized after, as growth would move the
        // elements and leave the slots dangling.
        std::vector<VARIANT> values(keys.size());
        std::vector<VARIANT*> slots;
        for (VARIANT& v : values) slots.push_back(&v);
        ASSERT_EQ(store->GetAttributeValues("/music/a.flac", static_cast<std::uint32_t>(keys.size()), keys.data(),
                                            slots.data()),
                  0);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(std::to_string(keys.size()) + " keys, " + keys[i]);
            VARIANT alone = get("/music/a.flac", keys[i]);
            ASSERT_EQ(values[i].vt, alone.vt);
            // Texts are compared by content, since each read allocates its own string and the
            // payloads would be different pointers. For a missing value the payloads are compared
            // too: get starts from -99 and this slot from zero, so they agree only if the store
            // resets the payload along with the tag.
            if (alone.vt == VT_BSTR)
                EXPECT_EQ(bytesOf(values[i]), bytesOf(alone));
            else
                EXPECT_EQ(values[i].payload, alone.payload);
            VariantClear(&alone);
            // Slots are cleared one by one, also for a key asked twice, so every slot must hold a
            // string of its own and not share one.
            VariantClear(&values[i]);
        }
    }
}

// One call hands over every item that holds a value, in key order, each once, with
// VT_EMPTY for what it lacks; a visitor's refusal ends the reading with its result.
TEST_F(OpenStore, ReadAllItemsVisitsEachItemOnceInKeyOrder) {
    ASSERT_EQ(put("/b.flac", kTempo, number(120)), 0);
    ASSERT_EQ(put("/a.flac", kDate, date(45000.5)), 0);
    ASSERT_EQ(put("/a.flac", kTempo, number(87)), 0);
    ASSERT_EQ(put("/c.flac", kTempo, number(-1)), 0);
    // With its value deleted, c.flac must not be visited at all.
    ASSERT_EQ(store->DeleteItem("/c.flac"), 0);
    ASSERT_EQ(put("/\xc3\xa9.flac", kTempo, number(99)), 0);  // sorts after ASCII, as bytes
    // Collects what the visitor is given. The default stopAfter of 100 is far above the three
    // items here, so a fresh Seen reads to the end.
    struct Seen {
        std::vector<std::string> keys;
        std::vector<VARTYPE> dates;
        std::vector<double> tempos;
        std::size_t stopAfter = 100;
    } seen;
    const auto visit = [](void* context, const char* itemKey, const VARIANT* values) -> std::int32_t {
        auto& s = *static_cast<Seen*>(context);
        s.keys.push_back(itemKey);
        // The values come in the order of the requested keys, so index 0 is the tempo and index 1
        // the date.
        s.tempos.push_back(values[0].dblVal);
        s.dates.push_back(values[1].vt);
        // Any result other than 0 ends the reading; 77 is an arbitrary choice that can be
        // recognised when ReadAllItems returns it.
        return s.keys.size() >= s.stopAfter ? 77 : 0;
    };
    const char* keys[] = {kTempo, kDate};
    void* raw = nullptr;
    ASSERT_EQ(store->QueryInterface(IID_IMetadataStoreMaintenance, &raw), S_OK);
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    EXPECT_EQ(upkeep->ReadAllItems(2, keys, visit, &seen), 0);
    EXPECT_EQ(seen.keys, (std::vector<std::string>{"/a.flac", "/b.flac", "/\xc3\xa9.flac"}));
    // Ties the order of the whole-library read to that of the index-based list, so callers may
    // match one with the other.
    EXPECT_EQ(seen.keys, itemKeys());
    EXPECT_EQ(seen.tempos, (std::vector<double>{87, 120, 99}));
    EXPECT_EQ(seen.dates, (std::vector<VARTYPE>{VT_DATE, VT_EMPTY, VT_EMPTY}));
    seen = Seen{};
    seen.stopAfter = 1;
    EXPECT_EQ(upkeep->ReadAllItems(2, keys, visit, &seen), 77);
    // The refusal takes effect at once: after the first item the visitor is not called again.
    EXPECT_EQ(seen.keys.size(), 1u);
    upkeep->Release();
}

// ---- Files that cannot be used ----------------------------------------------------------

struct Outcome {
    std::int32_t result;
    std::string message;
};

// Opens the path with a store that lives only for this call. The message is copied into the
// Outcome before the store is released, so the text stays readable afterwards.
Outcome openOnce(const std::string& path) {
    StorePtr store = makeStore();
    const std::int32_t result = store->Open(path.c_str(), 1);
    return {result, MetadataStoreLastError(store.get())};
}

// Opens `path` in a child process without privileges, since permissions do not bind a
// privileged user.
Outcome openUnprivileged(const std::string& path) {
    // The child answers in two ways: its exit status carries the result code and the pipe carries
    // the message. An exit status keeps just eight bits, so this works for result codes from 0 to
    // 255.
    int channel[2];
    if (::pipe(channel) != 0) return {-1, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group has to go first, because a process that has given up its privileged user may
        // no longer change its group. If either step fails, the child leaves with 100 instead of
        // testing with rights it should not have.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        const Outcome outcome = openOnce(path);
        const ssize_t written = ::write(channel[1], outcome.message.data(), outcome.message.size());
        ::_exit(written < 0 ? 101 : outcome.result);
    }
    ::close(channel[1]);
    std::string message;
    char chunk[256];
    // Reads until the child's end of the pipe is closed, and only then waits for the child. The
    // other order could hang: a child with a message larger than the pipe would block in write
    // while the parent waits for its exit. The parent's own write end must be closed before, or
    // this loop would never see the end.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status; it is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, message};
}

TEST(MetadataStoreFailures, UnusableFilesGiveAResultAndAReason) {
    TempFolder folder;
    // The mode 0555 allows entering and listing the folder but not creating files in it, so the
    // database cannot be made.
    const std::string locked = folder.file("locked");
    ::mkdir(locked.c_str(), 0555);
    // The mode given to mkdir is reduced by the process's umask, so it is set again with chmod;
    // the unprivileged child needs full access to this folder for the file's own mode to be what
    // stops it.
    const std::string shared = folder.file("shared");
    ::mkdir(shared.c_str(), 0777);
    ::chmod(shared.c_str(), 0777);
    const std::string readOnly = shared + "/readonly.qdb";
    // Created while it may still be written; the write permission is taken away afterwards. The
    // database in the shut folder is prepared in the same order.
    ASSERT_EQ(openOnce(readOnly).result, METASTORE_CREATED);
    ::chmod(readOnly.c_str(), 0444);
    // Here the file itself may be written, but its folder may not. In write-ahead mode SQLite
    // needs its log and shared-memory files beside the database, so the folder's permission
    // matters as well.
    const std::string shut = folder.file("shut");
    ::mkdir(shut.c_str(), 0755);
    ASSERT_EQ(openOnce(shut + "/QDAT_1.qdb").result, METASTORE_CREATED);
    ::chmod((shut + "/QDAT_1.qdb").c_str(), 0666);
    ::chmod(shut.c_str(), 0555);
    const std::string text = folder.file("notes.qdb");
    std::ofstream(text) << "These are not the droids you are looking for.\n" << std::string(4096, 'x');
    const std::string corrupt = folder.file("corrupt.qdb");
    ASSERT_EQ(openOnce(corrupt).result, METASTORE_CREATED);
    {
        std::fstream file(corrupt, std::ios::in | std::ios::out | std::ios::binary);
        // The first 100 bytes are the SQLite file header and stay intact, so the file still passes
        // for a database and the damage appears when the schema is read. That is what separates
        // this case from the text file, which fails at the header.
        file.seekp(100);
        file << std::string(400, '\x5A');  // the schema page's tree header and cells
    }
    const struct {
        const char* name;
        std::string path;
        bool unprivileged;
        std::int32_t result;
    } cases[] = {
        {"folder may not be written", locked + "/QDAT_1.qdb", true, METASTORE_E_READ_ONLY},
        {"file may not be written", readOnly, true, METASTORE_E_READ_ONLY},
        {"file in a folder that may not be written", shut + "/QDAT_1.qdb", true, METASTORE_E_READ_ONLY},
        {"folder missing", folder.file("missing/QDAT_1.qdb"), false, METASTORE_E_CANT_OPEN},
        {"not a database", text, false, METASTORE_E_NOT_A_DATABASE},
        {"damaged database", corrupt, false, METASTORE_E_CORRUPT},
    };
    for (const auto& c : cases) {
        const Outcome outcome = c.unprivileged ? openUnprivileged(c.path) : openOnce(c.path);
        EXPECT_EQ(outcome.result, c.result) << c.name << ": " << outcome.message;
        // rfind with start position 0 can match at the beginning only, so this checks a prefix:
        // the message must open with the failed action and the path.
        EXPECT_EQ(outcome.message.rfind("cannot open " + c.path + ": ", 0), 0u) << outcome.message;
        // "cannot open " has 12 characters and ": " has 2, so a message longer than the path plus
        // 14 has a reason after the prefix.
        EXPECT_GT(outcome.message.size(), c.path.size() + 14) << c.name;
    }
    // The refused text file must still begin with its own first word, so Open did not turn it into
    // a new database.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(text).rdbuf()), {}).substr(0, 5), "These");
}

// ---- Two hosts at once -------------------------------------------------------------------

constexpr int kItemsPerWriter = 150;

// One writer process: opens (perhaps creating) the database and stores its own items one
// transaction at a time, plus one item that both writers share.
int writeAsHost(const std::string& path, int writer) {
    StorePtr store = makeStore();
    const std::int32_t opened = store->Open(path.c_str(), 1);
    // Either writer may be the one that creates the file, so both results are fine for both.
    if (opened != METASTORE_OPENED && opened != METASTORE_CREATED) {
        std::fprintf(stderr, "writer %d: %s\n", writer, MetadataStoreLastError(store.get()));
        return 10;
    }
    std::int32_t found = 0;
    if (store->HasAttribute(kTempo, &found) != 0) return 11;
    // Both processes can find the attribute missing and then add it. The later one is not refused,
    // because adding an attribute again with the same type succeeds.
    if (found == 0 && store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0) != 0) return 12;
    const char* keys[] = {kTempo};
    for (int i = 0; i < kItemsPerWriter; ++i) {
        const std::string item = "/music/writer" + std::to_string(writer) + "/" + std::to_string(i);
        // Writer 0 stores 0 to 149 and writer 1 stores 1000 to 1149, so a value under the wrong
        // writer's item is recognisable. Item 5 of writer 1, for example, holds 1005.
        const VARIANT value = number(writer * 1000.0 + i);
        if (store->SetAttributeValues(item.c_str(), 1, keys, &value, 1) != 0) return 13;
        // Both processes keep rewriting this one item, so they compete for the same row as well as
        // for the write lock. Which value stays at the end is open, so it is not checked.
        if (store->SetAttributeValues("/music/shared.flac", 1, keys, &value, 1) != 0) return 14;
    }
    // Each failing step above returns a number of its own, which becomes the process's exit status
    // and tells in the test output where a writer stopped.
    return 0;
}

TEST(MetadataStoreConcurrency, TwoProcessesWritingOneDatabaseLoseNothing) {
    TempFolder folder;
    const std::string path = folder.file("QDAT_1.qdb");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // No store exists in the parent yet, since an SQLite connection must not be carried across
        // a fork. Each child opens its own, and the parent opens one after both have ended.
        writers[w] = ::fork();
        if (writers[w] == 0) {
            ::close(gate[1]);
            char go = 0;
            // Waits for the parent's byte. The child has closed its copy of the write end, so if
            // the parent goes away without writing, read returns 0 and the child leaves with 99
            // rather than hanging.
            if (::read(gate[0], &go, 1) != 1) ::_exit(99);
            ::_exit(writeAsHost(path, w));
        }
    }
    ::close(gate[0]);
    // One byte for each child; writing them after both forks keeps the first child from finishing
    // its work before the second exists.
    ASSERT_EQ(::write(gate[1], "gg", 2), 2);  // both start at once
    ::close(gate[1]);
    for (pid_t writer : writers) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        // A lock timeout in a writer shows here as one of its step numbers, before the contents
        // are looked at.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }

    StorePtr store = makeStore();
    ASSERT_EQ(store->Open(path.c_str(), 1), METASTORE_OPENED);
    std::uint32_t count = 0;
    ASSERT_EQ(store->GetItemCount(&count), 0);
    // Twice 150 items of their own plus the shared one make 301. A lost insert lowers the count,
    // and a shared item stored twice raises it.
    EXPECT_EQ(count, 2u * kItemsPerWriter + 1);
    const char* keys[] = {kTempo};
    // The count has already covered all the items; the values are sampled at every seventh, from 0
    // to 147, which gives 22 per writer.
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kItemsPerWriter; i += 7) {
            const std::string item = "/music/writer" + std::to_string(w) + "/" + std::to_string(i);
            VARIANT value{};
            VARIANT* slots[] = {&value};
            ASSERT_EQ(store->GetAttributeValues(item.c_str(), 1, keys, slots), 0);
            EXPECT_EQ(value.dblVal, w * 1000.0 + i) << item;
        }
}

}  // namespace
