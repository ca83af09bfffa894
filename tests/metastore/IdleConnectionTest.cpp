// A store closed while another store of the process holds the same file keeps its
// connection for the next store: reused only on the same, unchanged file, never across a
// fork, and gone once the last store closes, so the files on disk end as they always did.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/metastore/IdleConnection.h"
#include "host/metastore/MetadataStore.h"
#include "tests/metastore/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTempo = "6C3E2A107F414B8DA2C519E0D4B7F352";

struct Releaser {
    void operator()(IMetadataStore* store) const { store->Release(); }
};
using StorePtr = std::unique_ptr<IMetadataStore, Releaser>;

StorePtr openStore(const std::string& path) {
    void* out = nullptr;
    EXPECT_EQ(CreateMetadataStore(nullptr, IID_IMetadataStore, &out), S_OK);
    StorePtr store(static_cast<IMetadataStore*>(out));
    const std::int32_t opened = store->Open(path.c_str(), 1);
    EXPECT_TRUE(opened == METASTORE_OPENED || opened == METASTORE_CREATED) << MetadataStoreLastError(store.get());
    return store;
}

void storeTempo(IMetadataStore* store, const std::string& item, double tempo) {
    ASSERT_EQ(store->AddAttribute(kTempo, "Tempo", METASTORE_TYPE_DOUBLE, 0), 0) << MetadataStoreLastError(store);
    VARIANT value{};
    value.vt = VT_R8;
    value.dblVal = tempo;
    const char* keys[] = {kTempo};
    ASSERT_EQ(store->SetAttributeValues(item.c_str(), 1, keys, &value, 1), 0) << MetadataStoreLastError(store);
}

// What a commit does: a store of its own, opened, written and closed.
void commitTempo(const std::string& path, const std::string& item, double tempo) {
    StorePtr store = openStore(path);
    storeTempo(store.get(), item, tempo);
    EXPECT_EQ(store->Close(), 0);
}

std::vector<std::string> itemKeys(IMetadataStore* store) {
    std::uint32_t count = 0;
    EXPECT_EQ(store->GetItemCount(&count), 0) << MetadataStoreLastError(store);
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < count; ++i) {
        char key[256];
        std::uint32_t size = sizeof key;
        EXPECT_EQ(store->GetItemKey(i, key, &size), 0) << MetadataStoreLastError(store);
        keys.emplace_back(key);
    }
    return keys;
}

// File times come from a coarse clock; a connection is kept only once the file's last
// change lies in an earlier tick.
void letTheClockMoveOn() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// The sqlite3 library's own view of the file, write-ahead log included.
std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
    return result;
}

TEST(IdleConnection, KeptOnlyWhileAnotherStoreHoldsTheFileAndTheLastCloseEndsAsBefore) {
    TempFolder folder;
    const std::string path = folder.file("QDAT_1.qdb");
    {
        // Alone, a store's close closes: nothing stays open on the file.
        commitTempo(path, "alone", 100.0);
        EXPECT_FALSE(metastore::IsConnectionKept(path));
        EXPECT_FALSE(fs::exists(path + "-wal"));
    }
    StorePtr host = openStore(path);
    letTheClockMoveOn();
    commitTempo(path, "first", 120.0);
    EXPECT_TRUE(metastore::IsConnectionKept(path)) << "the commit's connection is kept beside the host's";
    {
        StorePtr next = openStore(path);
        EXPECT_FALSE(metastore::IsConnectionKept(path)) << "the next store took the kept connection";
        storeTempo(next.get(), "second", 130.0);
    }
    EXPECT_TRUE(metastore::IsConnectionKept(path));
    EXPECT_EQ(itemKeys(host.get()), (std::vector<std::string>{"alone", "first", "second"}));

    // A store for another file (the "Location" setting changed, say) gets a connection
    // of its own; the kept one goes.
    const std::string elsewhere = folder.file("elsewhere.qdb");
    {
        StorePtr other = openStore(elsewhere);
        EXPECT_FALSE(metastore::IsConnectionKept(path));
        storeTempo(other.get(), "moved", 140.0);
        EXPECT_EQ(itemKeys(other.get()), std::vector<std::string>{"moved"});
    }
    EXPECT_EQ(itemKeys(host.get()), (std::vector<std::string>{"alone", "first", "second"}));
    EXPECT_FALSE(fs::exists(elsewhere + "-wal")) << "the other file's last store closed it as always";

    EXPECT_EQ(host->Close(), 0);
    host.reset();
    // The last store's close copied the log into the file and removed it, as it always did.
    EXPECT_FALSE(metastore::IsConnectionKept(path));
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_EQ(integrity(path), "ok");
}

// Whatever happens to the file while a connection is kept, the next store sees what a
// store with a connection of its own sees, and the kept one writes nothing into the file.
// (A file replaced while another connection has it open is beyond what SQLite allows,
// cache or not: the old connection's log would keep the file's name.)
TEST(IdleConnection, AFileChangedWhileAConnectionIsKeptIsOpenedAfresh) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> change;
        std::int32_t opened;  // what the next Open gives
    };
    const Case cases[] = {
        {"deleted with its log",
         [](const std::string& path) {
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
         },
         METASTORE_CREATED},
        {"overwritten with text",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << "These are not the droids.\n"
                                                                     << std::string(8192, 'x');
         },
         METASTORE_E_NOT_A_DATABASE},
        {"written to in place",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(100);
             file << std::string(400, '\x5A');  // the schema page's tree header and cells
         },
         METASTORE_E_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.file("QDAT_1.qdb");
        // The layout and a first value go into the file itself, as a corrupting writer
        // would find them.
        commitTempo(path, "old", 120.0);
        StorePtr host = openStore(path);
        letTheClockMoveOn();
        commitTempo(path, "kept", 125.0);
        ASSERT_TRUE(metastore::IsConnectionKept(path)) << "no connection was kept";

        c.change(path);
        void* out = nullptr;
        ASSERT_EQ(CreateMetadataStore(nullptr, IID_IMetadataStore, &out), S_OK);
        StorePtr next(static_cast<IMetadataStore*>(out));
        EXPECT_EQ(next->Open(path.c_str(), 1), c.opened) << MetadataStoreLastError(next.get());
        if (c.opened == METASTORE_CREATED) {
            EXPECT_TRUE(itemKeys(next.get()).empty());
        }
        next.reset();
        host.reset();
    }
}

TEST(IdleConnection, NoKeptConnectionIsCarriedIntoAChildProcess) {
    TempFolder folder;
    const std::string path = folder.file("QDAT_1.qdb");
    StorePtr host = openStore(path);
    storeTempo(host.get(), "parent", 120.0);
    letTheClockMoveOn();
    commitTempo(path, "kept", 125.0);
    ASSERT_TRUE(metastore::IsConnectionKept(path)) << "no connection was kept";

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own commit works on a connection of its own.
        void* out = nullptr;
        if (CreateMetadataStore(nullptr, IID_IMetadataStore, &out) != S_OK) ::_exit(10);
        auto* store = static_cast<IMetadataStore*>(out);
        if (metastore::IsConnectionKept(path)) ::_exit(9);
        if (store->Open(path.c_str(), 1) != METASTORE_OPENED) ::_exit(11);
        VARIANT value{};
        value.vt = VT_R8;
        value.dblVal = 140.0;
        const char* keys[] = {kTempo};
        if (store->SetAttributeValues("child", 1, keys, &value, 1) != 0) ::_exit(12);
        store->Close();
        store->Release();
        ::_exit(0);
    }
    // The kept connection was closed before the fork.
    EXPECT_FALSE(metastore::IsConnectionKept(path));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(itemKeys(host.get()), (std::vector<std::string>{"child", "kept", "parent"}));
    host.reset();
    EXPECT_EQ(integrity(path), "ok");
}

}  // namespace
