// The tempo commit's database writes: against the real store in a per-test folder, and
// against a store that records the calls it gets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/win/Variant.h"
#include "contract/StoreLocation.h"
#include "store/TempoCommit.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// Checks how a tempo and an acquire date are written for one item, from two sides. The
// TempoCommitOnDisk tests let WriteTempo open a real store in a per-test folder and mostly read
// the result back through a second store from openStoreAt, so the values must have reached the
// database file. The TempoCommitCalls tests hand over an already open RecordingStore and compare
// the calls it logged. In both, the test holds the store pointer: WriteTempo fills it when it is
// null and reuses it otherwise, and ReleaseTempoStore closes, releases and clears it.
DATE now() {
    SYSTEMTIME time;
    GetLocalTime(&time);
    DATE date = 0;
    SystemTimeToVariantTime(&time, &date);
    return date;
}

// The store fills the local variant through the pointer in slots. EXPECT is used because a gtest
// ASSERT cannot return from a function that yields a value, so a failed read is reported and the
// variant is still returned.
VARIANT readValue(IMetadataStore* store, const char* item, const char* key) {
    VARIANT value;
    VariantInit(&value);
    VARIANT* slots[] = {&value};
    const char* keys[] = {key};
    EXPECT_EQ(store->GetAttributeValues(item, 1, keys, slots), 0);
    return value;
}

class TempoCommitOnDisk : public IsolatedUser {
protected:
    // The store goes before the base class puts the environment back, while the registry and data
    // paths still point at the test's folders. ReleaseTempoStore accepts a null pointer, so tests
    // that never opened a store need no special case.
    void TearDown() override {
        ReleaseTempoStore(&store);
        IsolatedUser::TearDown();
    }

    // Where the database lands when no "Location" is set. Tests that call setLocation build their
    // own path and can use this one to show that the default place stayed untouched.
    std::string databaseFile() const { return dataFolder() + "/Norvik/Lorvane/QDAT_1.qdb"; }

    // Null at the start of each test, so the first WriteTempo has to open the store.
    IMetadataStore* store = nullptr;
};

TEST_F(TempoCommitOnDisk, WritesTheWholeTempoAndTheDateOfNow) {
    // The fraction is cut off, not rounded: 145.99 is stored as 145. NaN and values beyond the
    // 32-bit integer range, such as 3.0e9 against a limit of 2147483647, are stored as -1.
    const struct {
        float tempo;
        double stored;
    } cases[] = {
        {120.0f, 120.0},
        {128.7f, 128.0},
        {-1.0f, -1.0},
        {145.99f, 145.0},
        {std::numeric_limits<float>::quiet_NaN(), -1.0},
        {3.0e9f, -1.0},
        {-3.0e9f, -1.0},
    };
    for (const auto& c : cases) {
        // std::to_string gives six decimals, so 128 becomes "/music/track 128.000000.flac". The
        // four cases that store -1 share one item and rewrite it.
        const std::string item = "/music/track " + std::to_string(c.stored) + ".flac";
        const DATE before = now();
        ASSERT_EQ(WriteTempo(&store, item.c_str(), c.tempo), 1) << c.tempo;
        const DATE after = now();
        ASSERT_NE(store, nullptr);

        // The writing store is still open here, so the reader sees the values only if the commit
        // has finished its database work. The reader closes at the end of each round.
        OpenedStore reader = openStoreAt(databaseFile());
        ASSERT_NE(reader, nullptr);
        const VARIANT tempo = readValue(reader.get(), item.c_str(), TempoAttributeKey);
        // The variant's members share storage, so vt must be right before dblVal or date means
        // anything.
        EXPECT_EQ(tempo.vt, VT_R8);
        EXPECT_EQ(tempo.dblVal, c.stored) << c.tempo;
        const VARIANT date = readValue(reader.get(), item.c_str(), AcquireDateAttributeKey);
        EXPECT_EQ(date.vt, VT_DATE);
        // A DATE counts days, so 1e-9 is about 0.09 milliseconds: room for rounding in the double,
        // but not for a wrong time.
        EXPECT_GE(date.date, before - 1e-9);
        EXPECT_LE(date.date, after + 1e-9);
    }
}

TEST_F(TempoCommitOnDisk, CreatesBothAttributesWithTheirTypes) {
    ASSERT_EQ(WriteTempo(&store, "/music/a.flac", 100.0f), 1);
    OpenedStore reader = openStoreAt(databaseFile());
    ASSERT_NE(reader, nullptr);
    const struct {
        const char* key;
        const char* name;
        std::int32_t type;
    } attributes[] = {{TempoAttributeKey, "Tempo", 5}, {AcquireDateAttributeKey, "Last_Acquire_Date", 4}};
    for (const auto& a : attributes) {
        char name[64];
        // Goes in as the capacity of name.
        std::uint32_t size = sizeof name;
        std::int32_t type = 0;
        ASSERT_EQ(reader->GetAttributeInfo(a.key, name, &size, &type), 0) << a.key;
        EXPECT_STREQ(name, a.name);
        EXPECT_EQ(type, a.type);
    }
    // A later commit through the same store finds them and rewrites the item.
    IMetadataStore* kept = store;
    // The reader was opened before this second write and must still return 90, so its reads have
    // to pick up what another store commits later.
    ASSERT_EQ(WriteTempo(&store, "/music/a.flac", 90.0f), 1);
    EXPECT_EQ(store, kept);
    EXPECT_EQ(readValue(reader.get(), "/music/a.flac", TempoAttributeKey).dblVal, 90.0);
}

TEST_F(TempoCommitOnDisk, EmptyItemKeyStoresNothing) {
    EXPECT_EQ(WriteTempo(&store, "", 120.0f), 0);
    EXPECT_EQ(WriteTempo(&store, nullptr, 120.0f), 0);
    EXPECT_NE(store, nullptr);  // opened, and kept for the next commit
    OpenedStore reader = openStoreAt(databaseFile());
    ASSERT_NE(reader, nullptr);
    // A start value other than 0, so a call that leaves count alone cannot pass the check below.
    std::uint32_t count = 99;
    ASSERT_EQ(reader->GetItemCount(&count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(TempoCommitOnDisk, OlderDatabaseIsUpgradedAndWritten) {
    const std::string folder = home.file("library");
    ::mkdir(folder.c_str(), 0755);
    setLocation(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/QDAT_1.qdb").c_str(), &db), SQLITE_OK);
    // Builds a version 1 database by hand, with its tables but no attributes or items, so
    // WriteTempo meets an existing file instead of creating one.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE schema_version(version INTEGER NOT NULL);"
                           "INSERT INTO schema_version VALUES (1);"
                           "CREATE TABLE attributes(key TEXT PRIMARY KEY, display_name TEXT NOT NULL,"
                           " type_code INTEGER NOT NULL, flags INTEGER NOT NULL DEFAULT 0);"
                           "CREATE TABLE items(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE);"
                           "CREATE TABLE item_values(item_id INTEGER NOT NULL, attribute_key TEXT NOT NULL,"
                           " vt INTEGER NOT NULL, value REAL, PRIMARY KEY (item_id, attribute_key));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed first, so that this connection cannot hold up the store's work on the same file.
    sqlite3_close(db);
    ASSERT_EQ(WriteTempo(&store, "/music/a.flac", 77.0f), 1);
    OpenedStore reader = openStoreAt(folder + "/QDAT_1.qdb");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(readValue(reader.get(), "/music/a.flac", TempoAttributeKey).dblVal, 77.0);
}

TEST_F(TempoCommitOnDisk, StoreThatCannotBeOpenedIsDroppedAndTriedAgain) {
    const std::string folder = home.file("library");
    setLocation(folder);  // the folder does not exist yet
    EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 0);
    EXPECT_EQ(store, nullptr);
    ::mkdir(folder.c_str(), 0755);
    // The temporary stream is destroyed at the end of the statement, which flushes the bytes
    // before WriteTempo looks at the file.
    std::ofstream(folder + "/QDAT_1.qdb") << std::string(2048, 'x');  // not a database
    EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 0);
    EXPECT_EQ(store, nullptr);
    // With the folder there and the bad file gone, the same call succeeds. This works only because
    // each failure left the pointer null, which makes the next call open from scratch.
    std::remove((folder + "/QDAT_1.qdb").c_str());
    EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 1);
    EXPECT_NE(store, nullptr);
}

TEST_F(TempoCommitOnDisk, PathThatDoesNotFitFailsWithoutAStore) {
    // The folder alone is MAX_PATH + 1 characters, too long even before the database name is
    // added.
    setLocation("/" + std::string(MAX_PATH, 'p'));
    EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 0);
    EXPECT_EQ(store, nullptr);
}

// A "Location" that cannot be used fails the commit before any database is touched:
// neither the user's library nor a default one gets the tempo, and the setting stays.
TEST_F(TempoCommitOnDisk, SettingThatCannotBeUsedFailsWithoutWritingAnywhere) {
    for (const std::string setting : {"", "relative/lib"}) {
        SCOPED_TRACE(setting);
        setLocation(setting);
        EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 0);
        EXPECT_EQ(store, nullptr);
        EXPECT_EQ(location(), setting);
    }
    // Replaces the string left by the loop with a value of another type under the same name.
    setNumberLocation(3);
    EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 120.0f), 0);
    EXPECT_EQ(store, nullptr);
    EXPECT_FALSE(location().has_value());  // still a number, not a folder
    // Checked once at the end, so it covers the empty, the relative and the numeric setting
    // together.
    EXPECT_FALSE(std::ifstream(databaseFile()).good());
    EXPECT_FALSE(std::ifstream("relative/lib/QDAT_1.qdb").good());
}

// ---- The call sequence ----------------------------------------------------------------

// A store that records every call as a line of text and fails the calls it is told to.
class RecordingStore final : public IMetadataStore {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        // COM asks for a null out pointer whenever the interface is refused.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }  // lives on the test's stack

    // A commit on an open store needs none of the calls from here to GetAttributeInfo. They are
    // logged all the same, so an unexpected one makes the compared list differ.
    std::int32_t GetItemCount(std::uint32_t*) override { return record("GetItemCount"); }
    std::int32_t GetItemKey(std::uint32_t, char*, std::uint32_t*) override { return record("GetItemKey"); }
    std::int32_t Open(const char*, std::int32_t) override { return record("Open"); }
    std::int32_t Close() override { return record("Close"); }
    std::int32_t DeleteItem(const char*) override { return record("DeleteItem"); }
    std::int32_t GetAttributeInfo(const char*, char*, std::uint32_t*, std::int32_t*) override {
        return record("GetAttributeInfo");
    }

    // The answer is stored before the result is chosen, so a query told to fail still fills found.
    std::int32_t HasAttribute(const char* key, std::int32_t* found) override {
        *found = existing.count(key) != 0 ? 1 : 0;
        return record("HasAttribute " + std::string(key));
    }
    std::int32_t AddAttribute(const char* key, const char* name, std::int32_t type,
                              std::int32_t flags) override {
        return record("AddAttribute " + std::string(key) + " " + name + " " + std::to_string(type) +
                      " " + std::to_string(flags));
    }
    std::int32_t SetAttributeValues(const char* item, std::uint32_t count, const char* const* keys,
                                    const VARIANT* values, std::int32_t flags) override {
        // Keeps the address of the caller's variant, not its contents, for the comparison in
        // GetAttributeValues.
        written = values;
        std::string line = "Set " + std::string(item) + " " + std::to_string(count) + " " + keys[0] +
                           " vt" + std::to_string(values[0].vt);
        // Only the tempo's value goes into the line. The date differs on every run, so its line
        // stops at the type.
        if (values[0].vt == VT_R8) line += " " + std::to_string(values[0].dblVal);
        return record(line + " flags" + std::to_string(flags));
    }
    std::int32_t GetAttributeValues(const char* item, std::uint32_t count, const char* const* keys,
                                    VARIANT* const* values) override {
        // Compares addresses: the commit must read back into the very variant it wrote from.
        // Nothing is stored in the slot, so the caller's value stays as it was.
        const bool same = values[0] == written;
        return record("Get " + std::string(item) + " " + std::to_string(count) + " " + keys[0] +
                      (same ? " into the written variant" : " elsewhere"));
    }

    std::map<std::string, std::int32_t> failing;  // first word(s) of a line → result
    // Only the presence of a key counts; the mapped number is not looked at.
    std::map<std::string, int> existing;          // attributes HasAttribute reports
    // When not 0, every HasAttribute call returns it, ahead of the entries in failing.
    std::int32_t hasAttributeResult = 0;
    std::vector<std::string> calls;
    const VARIANT* written = nullptr;
    // Starts with the one reference the test itself stands for.
    ULONG references = 1;

private:
    // The line is logged before the result is picked, so a failing call is part of calls too. The
    // entries in failing are matched against the start of the line.
    std::int32_t record(const std::string& line) {
        calls.push_back(line);
        if (line.rfind("HasAttribute", 0) == 0 && hasAttributeResult != 0) return hasAttributeResult;
        for (const auto& [prefix, result] : failing)
            if (line.rfind(prefix, 0) == 0) return result;
        return 0;
    }
};

const std::string kTempoKey = TempoAttributeKey;
const std::string kDateKey = AcquireDateAttributeKey;

// The full commit for a tempo of 128 when neither attribute exists yet. Only the tempo is read
// back, and the date's part starts after that read.
std::vector<std::string> fullSequence() {
    return {
        "HasAttribute " + kTempoKey,
        "AddAttribute " + kTempoKey + " Tempo 5 0",
        "Set /music/a.flac 1 " + kTempoKey + " vt5 128.000000 flags1",
        "Get /music/a.flac 1 " + kTempoKey + " into the written variant",
        "HasAttribute " + kDateKey,
        "AddAttribute " + kDateKey + " " + kDateKey + " 4 0",
        "Set /music/a.flac 1 " + kDateKey + " vt7 flags1",
    };
}

TEST(TempoCommitCalls, OpenStoreGetsExactlyTheCommitsCalls) {
    RecordingStore fake;
    IMetadataStore* store = &fake;
    ASSERT_EQ(WriteTempo(&store, "/music/a.flac", 128.7f), 1);
    // An exact match also proves that the commit neither opens nor closes a store it was given.
    EXPECT_EQ(fake.calls, fullSequence());
    EXPECT_EQ(store, &fake);
    EXPECT_EQ(fake.references, 1u);
}

TEST(TempoCommitCalls, ExistingAttributesAreNotAddedAndFailedQueriesAreSkipped) {
    for (bool queryFails : {false, true}) {
        RecordingStore fake;
        fake.existing = {{kTempoKey, 1}, {kDateKey, 1}};
        // With 7, both HasAttribute calls fail. The commit must then add nothing, but still write
        // both values and return 1.
        fake.hasAttributeResult = queryFails ? 7 : 0;
        IMetadataStore* store = &fake;
        ASSERT_EQ(WriteTempo(&store, "/music/a.flac", 128.0f), 1);
        std::vector<std::string> expected = fullSequence();
        // Index 5 goes before index 1, because erasing the first AddAttribute line would move the
        // second one to index 4.
        expected.erase(expected.begin() + 5);
        expected.erase(expected.begin() + 1);
        EXPECT_EQ(fake.calls, expected) << "query fails: " << queryFails;
    }
}

// callsMade includes the failing call. When "Get " fails, the log holds HasAttribute,
// AddAttribute, Set and Get, which makes 4, and the date is never reached. The keys in the
// prefixes keep the tempo's steps apart from the date's.
TEST(TempoCommitCalls, AFailingStepEndsTheCommitAndKeepsTheStore) {
    const struct {
        std::string failing;
        std::size_t callsMade;
    } cases[] = {
        {"AddAttribute " + kTempoKey, 2},
        {"Set /music/a.flac 1 " + kTempoKey, 3},  // no date is written
        {"Get ", 4},
        {"AddAttribute " + kDateKey, 6},
        {"Set /music/a.flac 1 " + kDateKey, 7},
    };
    for (const auto& c : cases) {
        RecordingStore fake;
        fake.failing[c.failing] = 3;
        IMetadataStore* store = &fake;
        EXPECT_EQ(WriteTempo(&store, "/music/a.flac", 128.0f), 0) << c.failing;
        EXPECT_EQ(fake.calls.size(), c.callsMade) << c.failing;
        EXPECT_EQ(store, &fake);
        EXPECT_EQ(fake.references, 1u);
    }
}

TEST(TempoCommitCalls, ReleasingTheStoreClosesItFirst) {
    RecordingStore fake;
    // Two references, so the 1 left at the end shows exactly one Release. Release lowers the
    // counter without logging a line, which is why calls holds "Close" alone.
    fake.references = 2;
    IMetadataStore* store = &fake;
    ReleaseTempoStore(&store);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"Close"});
    EXPECT_EQ(fake.references, 1u);
    ReleaseTempoStore(&store);  // nothing held: nothing happens
    EXPECT_EQ(fake.calls.size(), 1u);
}

}  // namespace
