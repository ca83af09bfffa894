// MetadataStore: the host's metadata database component, an IMetadataStore kept in one
// SQLite file. Plug-ins reach it through the support library (NVCreateInstance with
// CLSID_MetadataStore); host programs may also call CreateMetadataStore directly.
//
// Database layout (readable with the sqlite3 shell):
//
//   schema_version(version INTEGER NOT NULL)
//       One row: the layout version, 2 for the layout below.
//   attributes(key TEXT PRIMARY KEY, display_name TEXT NOT NULL,
//              type_code INTEGER NOT NULL, flags INTEGER NOT NULL)
//       One row per attribute, as AddAttribute created it. type_code 4 holds dates,
//       5 holds doubles, 6 holds 64-bit integers, 8 holds text.
//   items(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE)
//       One row per item that holds values; key is the host's item key, byte for byte.
//   item_values(item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
//               attribute_key TEXT NOT NULL REFERENCES attributes(key),
//               vt INTEGER NOT NULL, value REAL, payload INTEGER NOT NULL,
//               PRIMARY KEY (item_id, attribute_key))
//       One row per stored value. vt is the variant tag (5 = VT_R8, 7 = VT_DATE,
//       8 = VT_BSTR, 20 = VT_I8);
//       value is the payload as a number, for queries (NULL when it is not a number);
//       a text value (type code 8) is its UTF-8 bytes as a BLOB here, payload 0, so no
//       column affinity turns the text "07" into a number (CAST(value AS TEXT) reads it);
//       payload holds the variant's 8 bytes as a signed 64-bit integer, so a value reads
//       back bit for bit. A date is days since 30 December 1899, the fraction being the
//       time of day.
//   item_values_readable (view): item_key, attribute_key, display_name, vt, value,
//       with dates shown as 'YYYY-MM-DD HH:MM:SS' (the local time that was stored).
//
//   Example: sqlite3 QDAT_1.qdb "SELECT * FROM item_values_readable"
//
// Layout version 1 lacked item_values.payload and the view; Open adds both (filling
// payload from value) and reports METASTORE_SCHEMA_UPGRADED.
//
// The file is kept in WAL mode; every write is one transaction that takes the write lock
// at once (BEGIN IMMEDIATE) and waits up to ten seconds for another process that holds
// it, so several hosts can write one database at the same time; inside a host's batch
// (IMetadataStoreMaintenance::BeginBatch) each write is a savepoint of the batch's one
// transaction, which holds the write lock until it ends. Keys are bound as
// parameters, never spliced into SQL, and are stored exactly as given. A store that closes
// while another store of the same process still has the file open leaves its connection
// to the next store that opens the file, which still checks the layout (IdleConnection.h).
//
// Results: 0 (or 20, 21 from Open) for success, else one of the METASTORE_E_* codes
// below. After a failure, MetadataStoreLastError says why in words. Every method:
// [host thread]; one object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/IMetadataStore.h"

struct sqlite3;

// Failure results of the store's methods.
inline constexpr std::int32_t METASTORE_E_FAILED = 1;            // an error not listed below
inline constexpr std::int32_t METASTORE_E_INVALID_ARGUMENT = 2;  // null pointer, empty key,
                                                                 // unknown mode, flags or type
inline constexpr std::int32_t METASTORE_E_NOT_OPEN = 3;          // no database is open
inline constexpr std::int32_t METASTORE_E_CANT_OPEN = 4;         // file or folder cannot be
                                                                 // opened or created
inline constexpr std::int32_t METASTORE_E_READ_ONLY = 5;         // file or folder not writable
inline constexpr std::int32_t METASTORE_E_BUSY = 6;              // locked by another process
                                                                 // past the wait
inline constexpr std::int32_t METASTORE_E_DISK_FULL = 7;
inline constexpr std::int32_t METASTORE_E_IO = 8;               // a read or write failed
inline constexpr std::int32_t METASTORE_E_CORRUPT = 9;          // the database is damaged
inline constexpr std::int32_t METASTORE_E_NOT_A_DATABASE = 10;  // not SQLite, or SQLite of
                                                                // another program
inline constexpr std::int32_t METASTORE_E_NEWER_SCHEMA = 11;    // written by a newer version
inline constexpr std::int32_t METASTORE_E_UNKNOWN_ATTRIBUTE = 12;
inline constexpr std::int32_t METASTORE_E_TYPE_MISMATCH = 13;     // value tag does not fit the
                                                                  // attribute's type code, or
                                                                  // the attribute exists with
                                                                  // another type code
inline constexpr std::int32_t METASTORE_E_NOT_FOUND = 14;         // no such item or index
inline constexpr std::int32_t METASTORE_E_BUFFER_TOO_SMALL = 15;  // *size receives the need
inline constexpr std::int32_t METASTORE_E_OUT_OF_MEMORY = 16;
inline constexpr std::int32_t METASTORE_E_EXISTS = 17;  // an item with that key exists

// A tempo set by hand. The host marks such an item with METASTORE_HAND_SET_KEY holding
// METASTORE_HAND_SET_BY_HAND (a double), and the item's "Tempo" (TempoAttributeKey) is
// then the user's: a SetAttributeValues that replaces "Tempo" without writing the mark in
// the same call keeps the stored tempo and writes the call's other values. The check and
// the write are one transaction, so a plug-in's commit that meets a tempo set by another
// process meanwhile never replaces it. Writing the mark with the tempo (setting a new
// value by hand, or clearing it) replaces as usual.
inline constexpr const char* METASTORE_HAND_SET_KEY = "Kadrel_Hand_Set";
inline constexpr double METASTORE_HAND_SET_BY_HAND = 1.0;

// Layout version that Open creates and upgrades to.
inline constexpr int METASTORE_SCHEMA_VERSION = 2;

// {BFC8E2C4-8FAE-4A16-9D99-31AF183A9E9E}
inline constexpr IID IID_IMetadataStoreDiagnostics = {
    0xBFC8E2C4, 0x8FAE, 0x4A16, {0x9D, 0x99, 0x31, 0xAF, 0x18, 0x3A, 0x9E, 0x9E}};

// A second interface of the store object, reached with QueryInterface, so a host can learn
// why a call failed even when the object was made by another module.
struct IMetadataStoreDiagnostics : IUnknown {
    // Why the object's last method call failed; empty after a call that succeeded.
    // Valid until the object's next method call.
    virtual const char* GetLastErrorMessage() = 0;

protected:
    ~IMetadataStoreDiagnostics() = default;
};

// {6E0B4F1D-2C7A-4E93-8B5E-A41D07C3F2B8}
inline constexpr IID IID_IMetadataStoreMaintenance = {
    0x6E0B4F1D, 0x2C7A, 0x4E93, {0x8B, 0x5E, 0xA4, 0x1D, 0x07, 0xC3, 0xF2, 0xB8}};

// A third interface of the store object, for hosts: upkeep of the open database file
// and of the library's items.
struct IMetadataStoreMaintenance : IUnknown {
    // Copies every committed write from the write-ahead log into the database file
    // itself, without waiting for other connections. 0 when the file alone now
    // holds everything; METASTORE_E_BUSY when another connection still reads an
    // older state and part of the log had to stay; METASTORE_E_NOT_OPEN.
    virtual std::int32_t Checkpoint() = 0;
    // Gives item oldKeys[i] the key newKeys[i], every value it holds included, for all
    // `count` items in one transaction: all are renamed or none. METASTORE_E_NOT_FOUND
    // when an old key names no item, METASTORE_E_EXISTS when a new key is taken (by an
    // item not renamed, or by an earlier new key).
    virtual std::int32_t RenameItems(std::uint32_t count, const char* const* oldKeys, const char* const* newKeys) = 0;
    // A batch: every write from BeginBatch to CommitBatch is one transaction, durable at
    // CommitBatch and undone whole by RollbackBatch (or by Close, or the object's end,
    // without a commit). BeginBatch takes the write lock at once and waits for it like
    // any write; the other methods work as usual inside the batch, each call still all
    // or nothing. METASTORE_E_FAILED for a BeginBatch inside a batch or a commit or
    // rollback outside one; METASTORE_E_NOT_OPEN.
    virtual std::int32_t BeginBatch() = 0;
    virtual std::int32_t CommitBatch() = 0;
    virtual std::int32_t RollbackBatch() = 0;
    // Reads the whole library in one query: `visit` is called once per item that holds a
    // value, in key order, with the item's key and `count` values, values[i] being its
    // value of keys[i] (VT_EMPTY where it has none). The variants stay the store's (valid
    // while `visit` runs; the store clears them). A non-zero return of `visit` ends the
    // reading and becomes the result. All of it reads one state of the database, in two
    // scans of its tables, however many items it holds.
    using ItemVisitor = std::int32_t (*)(void* context, const char* itemKey, const VARIANT* values);
    virtual std::int32_t ReadAllItems(std::uint32_t count, const char* const* keys, ItemVisitor visit,
                                      void* context) = 0;

protected:
    ~IMetadataStoreMaintenance() = default;
};

// Creates a store object with one reference. Refuses a non-null outer object with
// CLASS_E_NOAGGREGATION and interfaces other than IMetadataStore, IMetadataStoreDiagnostics,
// IMetadataStoreMaintenance and IUnknown with E_NOINTERFACE; *out is null on every failure.
HRESULT CreateMetadataStore(IUnknown* outer, REFIID iid, void** out);

// Why the last call on `store` failed, in words a host can print; "" for a null store or
// an object that cannot say. Valid until the store's next method call.
const char* MetadataStoreLastError(IMetadataStore* store);

// Checkpoint() of `store`; E_NOINTERFACE (as a result) when the object offers none.
std::int32_t MetadataStoreCheckpoint(IMetadataStore* store);

// The store object. Open(path, 1) opens the file, creating the file and its layout when
// needed; a second Open closes the first database. Item keys order as bytes
// (GetItemKey's index). SetAttributeValues flags: 1 replaces values the item already has
// (but the tempo of an item set by hand, see METASTORE_HAND_SET_KEY), 0 keeps them and
// stores only the missing ones. A value must carry the tag of its attribute's type
// (VT_DATE for 4, VT_R8 for 5, VT_I8 for 6, VT_BSTR for 8). AddAttribute of an attribute that exists
// with the same type code succeeds and changes nothing, so two hosts may create it at
// once. GetAttributeValues gives VT_EMPTY for a value the item, or the database, lacks.
// DeleteItem of an unknown item gives METASTORE_E_NOT_FOUND.
class MetadataStore final : public IMetadataStore, public IMetadataStoreDiagnostics, public IMetadataStoreMaintenance {
public:
    MetadataStore();
    ~MetadataStore();
    MetadataStore(const MetadataStore&) = delete;
    MetadataStore& operator=(const MetadataStore&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    std::int32_t GetItemCount(std::uint32_t* count) override;
    std::int32_t GetItemKey(std::uint32_t index, char* buffer, std::uint32_t* size) override;
    std::int32_t Open(const char* path, std::int32_t mode) override;
    std::int32_t Close() override;
    std::int32_t HasAttribute(const char* key, std::int32_t* found) override;
    std::int32_t AddAttribute(const char* key, const char* displayName, std::int32_t typeCode,
                              std::int32_t flags) override;
    std::int32_t SetAttributeValues(const char* itemKey, std::uint32_t count, const char* const* keys,
                                    const VARIANT* values, std::int32_t flags) override;
    std::int32_t DeleteItem(const char* itemKey) override;
    std::int32_t GetAttributeInfo(const char* key, char* displayName, std::uint32_t* size,
                                  std::int32_t* typeCode) override;
    std::int32_t GetAttributeValues(const char* itemKey, std::uint32_t count, const char* const* keys,
                                    VARIANT* const* values) override;

    const char* GetLastErrorMessage() override;
    std::int32_t Checkpoint() override;
    std::int32_t RenameItems(std::uint32_t count, const char* const* oldKeys, const char* const* newKeys) override;
    std::int32_t BeginBatch() override;
    std::int32_t CommitBatch() override;
    std::int32_t RollbackBatch() override;
    std::int32_t ReadAllItems(std::uint32_t count, const char* const* keys, ItemVisitor visit, void* context) override;

    // Same as GetLastErrorMessage.
    const char* lastError() const { return lastError_.c_str(); }

private:
    // Runs one method body: clears the last error, turns a failure thrown inside into its
    // result code and message.
    template <typename Body>
    std::int32_t guarded(const std::string& action, Body&& body);
    void remember(const std::string& action, const char* reason) noexcept;
    void requireOpen() const;

    sqlite3* openDatabase() const;
    // With `keepConnection`, a connection in good order may be kept for the next store
    // of this process that opens the same file (IdleConnection.h); else it is closed.
    void closeDatabase(bool keepConnection);
    void loadItemKeys();

    std::atomic<std::uint32_t> references_{1};
    sqlite3* db_ = nullptr;
    std::string path_;
    std::string lastError_;
    // A failure of the file or of SQLite was met since the database was opened.
    bool troubled_ = false;
    // Counted among the stores that hold the file open (IdleConnection.h).
    bool counted_ = false;
    // Item keys in index order, reloaded when this or another connection has written.
    std::vector<std::string> itemKeys_;
    bool itemKeysValid_ = false;
    std::int64_t itemKeysVersion_ = 0;
};
