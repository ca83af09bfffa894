// The tempo commit's database writes: against the real store in a per-test folder, and
// against a store in memory that can fail any step, to see what a commit that stops
// half-way leaves stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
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

// ---- Against a store in memory ------------------------------------------------------

// A store that keeps attributes and values in memory as the real one does (an
// attribute is added once; a value needs its attribute and the attribute's type),
// and fails the operations it is told to, so a test can see what a commit that
// stops half-way leaves stored.
class ModelStore final : public IMetadataStore {
public:
    struct Attribute {
        std::string name;
        std::int32_t type;
    };

    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        // COM asks for a null out pointer whenever the interface is refused.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }  // lives on the test's stack

    std::int32_t GetItemCount(std::uint32_t*) override { return kRefused; }
    std::int32_t GetItemKey(std::uint32_t, char*, std::uint32_t*) override { return kRefused; }
    std::int32_t Open(const char*, std::int32_t) override { return kRefused; }
    std::int32_t Close() override {
        ++closes;
        return 0;
    }
    std::int32_t DeleteItem(const char*) override { return kRefused; }
    std::int32_t GetAttributeInfo(const char*, char*, std::uint32_t*, std::int32_t*) override { return kRefused; }

    std::int32_t HasAttribute(const char* key, std::int32_t* found) override {
        if (failing.count("HasAttribute")) return kRefused;
        *found = attributes.count(key) != 0 ? 1 : 0;
        return 0;
    }
    std::int32_t AddAttribute(const char* key, const char* name, std::int32_t type, std::int32_t) override {
        if (failing.count("AddAttribute " + std::string(key)) || attributes.count(key)) return kRefused;
        attributes[key] = {name, type};
        return 0;
    }
    std::int32_t SetAttributeValues(const char* item, std::uint32_t count, const char* const* keys,
                                    const VARIANT* values, std::int32_t) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (failing.count("Set " + std::string(keys[i]))) return kRefused;
            const auto a = attributes.find(keys[i]);
            if (a == attributes.end() || variantTypeOf(a->second.type) != values[i].vt) return kRefused;
        }
        for (std::uint32_t i = 0; i < count; ++i) stored[{item, keys[i]}] = values[i];
        return 0;
    }
    std::int32_t GetAttributeValues(const char* item, std::uint32_t count, const char* const* keys,
                                    VARIANT* const* values) override {
        if (failing.count("Get")) return kRefused;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto v = stored.find({item, keys[i]});
            if (v == stored.end()) return kRefused;
            *values[i] = v->second;
        }
        return 0;
    }

    // The variant an attribute's values have, by the attribute's type code.
    static VARTYPE variantTypeOf(std::int32_t type) {
        return type == TempoAttributeType ? VT_R8 : type == AcquireDateAttributeType ? VT_DATE : VT_EMPTY;
    }

    static constexpr std::int32_t kRefused = 3;
    std::set<std::string> failing;                                  // operations that fail
    std::map<std::string, Attribute> attributes;                    // by key
    std::map<std::pair<std::string, std::string>, VARIANT> stored;  // by item and attribute key
    int closes = 0;
    ULONG references = 1;
};

const std::string kTempoKey = TempoAttributeKey;
const std::string kDateKey = AcquireDateAttributeKey;
constexpr const char* kItem = "/music/a.flac";

// What a commit leaves stored when each of its steps fails. The tempo is written
// before the date, so a track never gets a date of acquisition without its tempo;
// the read-back of the tempo that fails also fails the commit, before the date.
// In every case the store stays open for the next commit.
TEST(TempoCommitInMemory, AFailingStepEndsTheCommitWithWhatItStoredSoFar) {
    const struct {
        std::string failing;  // empty: nothing fails
        bool tempoStored;
        bool dateStored;
    } cases[] = {
        {"", true, true},     {"AddAttribute " + kTempoKey, false, false}, {"Set " + kTempoKey, false, false},
        {"Get", true, false}, {"AddAttribute " + kDateKey, true, false},   {"Set " + kDateKey, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        ModelStore model;
        if (!c.failing.empty()) model.failing.insert(c.failing);
        IMetadataStore* store = &model;
        const DATE before = now();
        EXPECT_EQ(WriteTempo(&store, kItem, 128.7f), c.failing.empty() ? 1 : 0);
        const DATE after = now();
        EXPECT_EQ(store, &model);
        EXPECT_EQ(model.references, 1u);
        EXPECT_EQ(model.closes, 0);

        const auto tempo = model.stored.find({kItem, kTempoKey});
        ASSERT_EQ(tempo != model.stored.end(), c.tempoStored);
        if (c.tempoStored) {
            EXPECT_EQ(tempo->second.vt, VT_R8);
            EXPECT_EQ(tempo->second.dblVal, 128.0);
            EXPECT_EQ(model.attributes.at(kTempoKey).name, "Tempo");
        }
        const auto date = model.stored.find({kItem, kDateKey});
        ASSERT_EQ(date != model.stored.end(), c.dateStored);
        if (c.dateStored) {
            EXPECT_EQ(date->second.vt, VT_DATE);
            EXPECT_GE(date->second.date, before - 1e-9);
            EXPECT_LE(date->second.date, after + 1e-9);
            EXPECT_EQ(model.attributes.at(kDateKey).name, kDateKey);
        }
    }
}

// Attributes the library already has are used as they are (adding one again is
// refused, as the real store refuses it), also when asking for them fails.
TEST(TempoCommitInMemory, AttributesTheLibraryHasAreUsedAsTheyAre) {
    for (bool queryFails : {false, true}) {
        SCOPED_TRACE(queryFails ? "the query fails" : "the query answers");
        ModelStore model;
        model.attributes = {{kTempoKey, {"Tempo (older)", 5}}, {kDateKey, {"Acquired", 4}}};
        if (queryFails) model.failing.insert("HasAttribute");
        IMetadataStore* store = &model;
        ASSERT_EQ(WriteTempo(&store, kItem, 96.0f), 1);
        EXPECT_EQ(model.attributes.at(kTempoKey).name, "Tempo (older)");
        EXPECT_EQ(model.attributes.at(kDateKey).name, "Acquired");
        EXPECT_EQ(model.stored.at({kItem, kTempoKey}).dblVal, 96.0);
        EXPECT_EQ(model.stored.at({kItem, kDateKey}).vt, VT_DATE);
    }
}

// The host relies on this order: the store is closed, then let go, and a second
// release finds nothing to do.
TEST(TempoCommitInMemory, ReleasingTheStoreClosesItFirst) {
    ModelStore model;
    model.references = 2;
    IMetadataStore* store = &model;
    ReleaseTempoStore(&store);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(model.closes, 1);
    EXPECT_EQ(model.references, 1u);
    ReleaseTempoStore(&store);
    EXPECT_EQ(model.closes, 1);
}

}  // namespace
