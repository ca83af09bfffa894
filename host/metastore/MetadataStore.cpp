#include "host/metastore/MetadataStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "contract/KadrelIdentity.h"
#include "host/metastore/IdleConnection.h"
#include "host/metastore/SqliteAccess.h"
#include "host/metastore/StoreLayout.h"
#include "platform/win/UserFolders.h"

using metastore::Failure;
using metastore::Statement;
using metastore::Transaction;

namespace {

// How long a write waits for another process that holds the database.
constexpr int kBusyTimeoutMs = 10000;

// Waits in short steps while another process holds the database, up to
// kBusyTimeoutMs. Our transactions last well under a millisecond; SQLite's own busy
// wait backs off to 100 ms sleeps, and even 1 ms steps left parallel hosts idle
// long after the lock had come free.
int waitWhileBusy(void*, int attempts) {
    using Clock = std::chrono::steady_clock;
    // SQLite passes 0 as the attempt number at the start of each wait, which restarts the clock
    // below. It is kept per thread because stores on different threads can be waiting at the same
    // time.
    thread_local Clock::time_point firstAttempt;
    const Clock::time_point now = Clock::now();
    if (attempts == 0) firstAttempt = now;
    // Returning 0 tells SQLite to stop trying, and the statement then fails as busy; 1 makes it
    // try the lock again.
    if (now - firstAttempt >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 1;
}

// Failures that say something about the call, not about the file or the connection.
bool isCallersMistake(std::int32_t code) {
    return code == METASTORE_E_INVALID_ARGUMENT || code == METASTORE_E_UNKNOWN_ATTRIBUTE ||
           code == METASTORE_E_TYPE_MISMATCH || code == METASTORE_E_NOT_FOUND || code == METASTORE_E_BUFFER_TOO_SMALL ||
           code == METASTORE_E_EXISTS;
}

[[noreturn]] void invalid(const std::string& reason) { throw Failure(METASTORE_E_INVALID_ARGUMENT, reason); }

void requireKey(const char* key, const char* what) {
    if (key == nullptr || key[0] == '\0') invalid(std::string("the ") + what + " is empty");
}

// A count of 0 is valid even with null arrays. Otherwise both arrays must be there and each key
// must be non-empty; the elements of a value array are left to the caller to check.
void requireKeys(std::uint32_t count, const char* const* keys, const void* values) {
    if (count == 0) return;
    if (keys == nullptr || values == nullptr) invalid("no attribute keys or values given");
    for (std::uint32_t i = 0; i < count; ++i) requireKey(keys[i], "attribute key");
}

// The variant tag a value of an attribute type carries.
VARTYPE tagOfType(std::int64_t typeCode) {
    if (typeCode == METASTORE_TYPE_DATE) return VT_DATE;
    if (typeCode == METASTORE_TYPE_DOUBLE) return VT_R8;
    if (typeCode == METASTORE_TYPE_INT64) return VT_I8;
    if (typeCode == METASTORE_TYPE_TEXT) return VT_BSTR;
    return VT_EMPTY;
}

// Copies text with its terminator into a caller's buffer of *size bytes; *size receives
// the bytes needed.
std::int32_t copyOut(const std::string& text, char* buffer, std::uint32_t* size) {
    // Adding the terminator to a text of 4294967295 bytes would wrap the 32-bit size to 0, so that
    // length is refused already.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw Failure(METASTORE_E_FAILED, "the text is too long to return");
    const auto needed = static_cast<std::uint32_t>(text.size() + 1);
    // A null buffer is how a caller asks for the size alone. *size is set before the throw, so the
    // caller can allocate and call again: for "abc" it receives 4, with
    // METASTORE_E_BUFFER_TOO_SMALL as the result.
    const bool fits = buffer != nullptr && *size >= needed;
    *size = needed;
    if (!fits)
        throw Failure(METASTORE_E_BUFFER_TOO_SMALL,
                      "the buffer is too small (" + std::to_string(needed) + " bytes needed)");
    std::memcpy(buffer, text.c_str(), needed);
    return 0;
}

// Takes the eight payload bytes as they are, whatever the type, so that GetAttributeValues can
// give back exactly the bits that were stored.
std::int64_t payloadOf(const VARIANT& value) {
    std::int64_t bits = 0;
    std::memcpy(&bits, &value.payload, sizeof bits);
    return bits;
}

// A text value's bytes: kept as a BLOB in item_values.value, where no column affinity
// turns "07" into 7. A null string is an empty one.
std::string bytesOf(const VARIANT& value) {
    return value.bstrVal == nullptr ? std::string() : std::string(value.bstrVal, SysStringByteLen(value.bstrVal));
}

// The variant a stored row makes: tag and payload, or for text a new string the caller
// clears. Columns `first` .. `first` + 2 are vt, payload and value.
VARIANT storedValue(const Statement& row, int first) {
    VARIANT v;
    VariantInit(&v);
    const auto vt = static_cast<VARTYPE>(row.integer(first));
    if (vt == VT_BSTR) {
        const std::string bytes = row.blob(first + 2);
        if (bytes.size() >= UINT32_MAX) throw Failure(METASTORE_E_FAILED, "a text value is too long to return");
        v.bstrVal = SysAllocStringByteLen(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (v.bstrVal == nullptr) throw std::bad_alloc();
    } else {
        const std::int64_t bits = row.integer(first + 1);
        std::memcpy(&v.payload, &bits, sizeof bits);
    }
    v.vt = vt;
    return v;
}

// Clears variants this store filled when a call fails before handing them over.
struct ClearOnFailure {
    std::vector<VARIANT>& values;
    bool handedOver = false;
    ~ClearOnFailure() {
        if (!handedOver)
            for (VARIANT& v : values) VariantClear(&v);
    }
};

// The value as a number, for the value column. Dates and doubles already hold a double in their
// payload, so their bytes are copied; only an integer is converted. 2^53 + 1 becomes 2^53 here,
// while the payload column keeps it exact.
double numberOf(const VARIANT& value) {
    if (value.vt == VT_I8) return static_cast<double>(value.llVal);  // exact up to 2^53
    double number = 0.0;
    std::memcpy(&number, &value.payload, sizeof number);
    return number;
}

// The attribute's type code; throws for an unknown attribute.
std::int64_t attributeType(sqlite3* db, const char* key) {
    Statement query(db, "SELECT type_code FROM attributes WHERE key = ?1");
    query.bindText(1, key);
    if (!query.step()) throw Failure(METASTORE_E_UNKNOWN_ATTRIBUTE, std::string("no attribute \"") + key + "\"");
    return query.integer(0);
}

void checkValue(sqlite3* db, const char* key, const VARIANT& value) {
    const VARTYPE expected = tagOfType(attributeType(db, key));
    if (value.vt != expected || expected == VT_EMPTY)
        throw Failure(METASTORE_E_TYPE_MISMATCH, "a value of variant type " + std::to_string(value.vt) +
                                                     " does not fit attribute \"" + key + "\"");
}

// Finds the item's id, adding the item when it is new. The id is read back with a query because an
// insert that met an existing key does nothing and reports no row id. Run it inside the caller's
// transaction, so that a later failure does not leave an item without values.
std::int64_t itemId(sqlite3* db, const char* itemKey) {
    Statement insert(db, "INSERT INTO items(key) VALUES (?1) ON CONFLICT(key) DO NOTHING");
    insert.bindText(1, itemKey).run();
    Statement query(db, "SELECT id FROM items WHERE key = ?1");
    query.bindText(1, itemKey);
    if (!query.step()) throw Failure(METASTORE_E_FAILED, "the item could not be recorded");
    return query.integer(0);
}

// From this many values asked for at once, the item's values are read in one pass
// rather than looked up one by one: a host reading all it keeps of a track asks for
// twenty or so, and a lookup costs about as much as two rows of the pass (measured
// with callgrind: a pass loses to lookups below about a dozen).
constexpr std::uint32_t kWholeItemReadCount = 12;

// The values of `keys` for the item, each looked up by its key.
void readEachValue(sqlite3* db, const char* itemKey, std::uint32_t count, const char* const* keys,
                   std::vector<VARIANT>& found) {
    Statement query(db,
                    "SELECT v.vt, v.payload, v.value FROM item_values v "
                    "JOIN items i ON i.id = v.item_id "
                    "WHERE i.key = ?1 AND v.attribute_key = ?2");
    for (std::uint32_t i = 0; i < count; ++i) {
        query.bindText(1, itemKey).bindText(2, keys[i]);
        if (query.step()) found[i] = storedValue(query, 0);
        query.reset();
    }
}

// The same values, from one pass over all the item holds (a key asked for twice gets
// its value twice, as above).
void readWholeItem(sqlite3* db, const char* itemKey, std::uint32_t count, const char* const* keys,
                   std::vector<VARIANT>& found) {
    Statement query(db,
                    "SELECT v.attribute_key, v.vt, v.payload, v.value FROM item_values v "
                    "JOIN items i ON i.id = v.item_id WHERE i.key = ?1");
    query.bindText(1, itemKey);
    while (query.step()) {
        // Valid until the next step: reading the other columns of the row leaves it be.
        const std::string_view key = query.textView(0);
        for (std::uint32_t i = 0; i < count; ++i)
            if (found[i].vt == VT_EMPTY && key == keys[i]) found[i] = storedValue(query, 1);
    }
}

bool writesKey(std::uint32_t count, const char* const* keys, const char* key) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::strcmp(keys[i], key) == 0) return true;
    return false;
}

// Whether the item holds the hand-set mark (METASTORE_HAND_SET_KEY).
bool heldByHand(sqlite3* db, std::int64_t item) {
    Statement query(db, "SELECT vt, payload FROM item_values WHERE item_id = ?1 AND attribute_key = ?2");
    query.bindInteger(1, item).bindText(2, METASTORE_HAND_SET_KEY);
    if (!query.step() || query.integer(0) != VT_R8) return false;
    const std::int64_t bits = query.integer(1);
    double mark = 0;
    std::memcpy(&mark, &bits, sizeof mark);
    return mark == METASTORE_HAND_SET_BY_HAND;
}

// Whether a replacing write to `item` must keep its stored tempo: the call replaces
// "Tempo" without the hand-set mark, and the item is marked. Looked up only for such
// calls (a plug-in's commit), inside the call's transaction.
bool keepsHandTempo(sqlite3* db, std::int64_t item, std::uint32_t count, const char* const* keys, std::int32_t flags) {
    return flags == 1 && writesKey(count, keys, TempoAttributeKey) && !writesKey(count, keys, METASTORE_HAND_SET_KEY) &&
           heldByHand(db, item);
}

constexpr const char* kReplaceValue =
    "INSERT INTO item_values(item_id, attribute_key, vt, value, payload) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(item_id, attribute_key) DO UPDATE "
    "SET vt = excluded.vt, value = excluded.value, payload = excluded.payload";
// An existing value wins. If one call names the same key twice, the first value stays, where
// kReplaceValue would end with the last.
constexpr const char* kKeepValue =
    "INSERT INTO item_values(item_id, attribute_key, vt, value, payload) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(item_id, attribute_key) DO NOTHING";

// SQLite says only that it could not open or write; the file system says why. Gives the
// failure to report instead of `failure`, or `failure` itself when nothing is found.
Failure explainAccess(const std::string& path, const Failure& failure) {
    if (failure.code() != METASTORE_E_CANT_OPEN && failure.code() != METASTORE_E_READ_ONLY) return failure;
    const std::string folder = FolderOf(path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return Failure(METASTORE_E_CANT_OPEN, "the folder " + folder + " does not exist");
    if (!S_ISDIR(info.st_mode)) return Failure(METASTORE_E_CANT_OPEN, folder + " is not a folder");
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
        return Failure(METASTORE_E_READ_ONLY, "the file may not be written");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return Failure(METASTORE_E_READ_ONLY, "the folder " + folder + " may not be written");
    return failure;
}

// Closes a half-prepared connection when a step of openDatabase throws.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { metastore::CloseConnection(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

}  // namespace

MetadataStore::MetadataStore() = default;

MetadataStore::~MetadataStore() { closeDatabase(true); }

// Each interface is a separate base with its own address inside the object, so the pointer is cast
// to the base that was asked for before it becomes a void*. IID_IUnknown gives the IMetadataStore
// pointer, which keeps the object's identity the same for each query.
HRESULT MetadataStore::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMetadataStore) {
        *out = static_cast<IMetadataStore*>(this);
    } else if (iid == IID_IMetadataStoreDiagnostics) {
        *out = static_cast<IMetadataStoreDiagnostics*>(this);
    } else if (iid == IID_IMetadataStoreMaintenance) {
        *out = static_cast<IMetadataStoreMaintenance*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG MetadataStore::AddRef() { return ++references_; }

ULONG MetadataStore::Release() {
    // The count is taken into a local because the members are gone once the object has deleted
    // itself.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

template <typename Body>
std::int32_t MetadataStore::guarded(const std::string& action, Body&& body) {
    // Cleared on entry, so after a successful call the message is empty and does not describe an
    // older failure.
    lastError_.clear();
    try {
        return body();
    } catch (const Failure& failure) {
        remember(action, failure.what());
        if (!isCallersMistake(failure.code())) troubled_ = true;
        return failure.code();
    } catch (const std::bad_alloc&) {
        remember(action, "out of memory");
        troubled_ = true;
        return METASTORE_E_OUT_OF_MEMORY;
    } catch (const std::exception& error) {
        remember(action, error.what());
        troubled_ = true;
        return METASTORE_E_FAILED;
    }
}

// Runs inside the catch handlers of guarded, where an exception would escape to the caller. If
// building the text fails, the message is given up and the result code still gets through.
void MetadataStore::remember(const std::string& action, const char* reason) noexcept {
    try {
        lastError_ = action;
        // A failed Open has already closed the database by now, so its message names the file
        // once, from the action text, and not a second time here.
        if (db_ != nullptr) lastError_ += " in " + path_;
        lastError_ += ": ";
        lastError_ += reason;
    } catch (...) {
        lastError_.clear();
    }
}

void MetadataStore::requireOpen() const {
    if (db_ == nullptr) throw Failure(METASTORE_E_NOT_OPEN, "no database is open");
}

sqlite3* MetadataStore::openDatabase() const {
    // The connection a store of this process closed on the same, unchanged file
    // (IdleConnection.h) went through the steps below when it was opened, and nothing
    // undoes them: the settings are the connection's own, and the journal mode cannot
    // leave WAL while a connection has the file open. Open's layout check follows.
    if (sqlite3* kept = metastore::TakeIdleConnection(path_)) return kept;
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    DatabaseHandle db(raw);
    if (result != SQLITE_OK) metastore::failSqlite(db.get(), result, "the file cannot be opened");
    // Statements are kept from the first: the layout is read here and again by Open.
    metastore::keepStatements(db.get());
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_handler(db.get(), waitWhileBusy, nullptr);
    if (sqlite3_db_readonly(db.get(), "main") == 1) throw Failure(METASTORE_E_READ_ONLY, "the file may not be written");
    // A file that is not ours is left exactly as it was, journal mode included.
    metastore::checkLayout(db.get());
    // WAL lets readers and one writer work at once; where the file system cannot share
    // the WAL index the database keeps its rollback journal, which is slower but safe.
    metastore::executeWaiting(db.get(), "PRAGMA journal_mode = WAL", kBusyTimeoutMs);
    metastore::execute(db.get(), "PRAGMA foreign_keys = ON");
    // In WAL mode every commit stays atomic and the file consistent through any crash;
    // only a power cut or a crash of the whole system can undo the newest commits (the
    // ones since the last checkpoint). Syncing on every commit instead would hold the
    // write lock across a disk flush, twice per track, and queue parallel hosts.
    metastore::execute(db.get(), "PRAGMA synchronous = NORMAL");
    return db.release();
}

// Ends the store's use of its database and resets its state; with nothing open only the reset
// happens. A batch still open is lost, since a connection inside a transaction is closed and not
// kept, and SQLite rolls it back.
void MetadataStore::closeDatabase(bool keepConnection) {
    if (db_ != nullptr) {
        // A connection that met a failure of the file or of SQLite is not handed on.
        metastore::ReleaseConnection(path_, db_, keepConnection && !troubled_, counted_);
    }
    db_ = nullptr;
    // Reset even when nothing was open: a call made before Open fails with METASTORE_E_NOT_OPEN
    // and sets this mark, which must not pass to the next connection.
    troubled_ = false;
    counted_ = false;
    path_.clear();
    itemKeys_.clear();
    itemKeysValid_ = false;
}

std::int32_t MetadataStore::Open(const char* path, std::int32_t mode) {
    const bool named = path != nullptr && path[0] != '\0';
    return guarded(named ? std::string("cannot open ") + path : "cannot open", [&] {
        if (!named) invalid("no file name given");
        if (mode != 1) invalid("unknown open mode " + std::to_string(mode));
        // Comes after the argument checks, so a call with a bad name or mode leaves the current
        // database open. From here on a failure leaves the store closed.
        closeDatabase(true);
        path_ = path;
        try {
            // Stored in the member at once, so that a failure in prepareLayout closes the
            // connection through closeDatabase.
            db_ = openDatabase();
            metastore::keepStatements(db_);
            const std::int32_t result = metastore::prepareLayout(db_);
            // Counted only once the layout is ready. The flag goes back with the connection, so a
            // failed Open does not lower the count of other stores on the same path.
            metastore::NoteOpenStore(path_);
            counted_ = true;
            return result;
        } catch (const Failure& failure) {
            closeDatabase(false);
            // Uses the caller's path because closeDatabase has already emptied path_.
            throw explainAccess(path, failure);
        } catch (...) {
            closeDatabase(false);
            throw;
        }
    });
}

// Succeeds with nothing open too, so closing twice is harmless.
std::int32_t MetadataStore::Close() {
    lastError_.clear();
    closeDatabase(true);
    return 0;
}

std::int32_t MetadataStore::HasAttribute(const char* key, std::int32_t* found) {
    return guarded("cannot look up an attribute", [&] {
        requireOpen();
        requireKey(key, "attribute key");
        if (found == nullptr) invalid("no result flag given");
        Statement query(db_, "SELECT 1 FROM attributes WHERE key = ?1");
        query.bindText(1, key);
        *found = query.step() ? 1 : 0;
        return 0;
    });
}

std::int32_t MetadataStore::AddAttribute(const char* key, const char* displayName, std::int32_t typeCode,
                                         std::int32_t flags) {
    return guarded("cannot add an attribute", [&] {
        requireOpen();
        requireKey(key, "attribute key");
        if (displayName == nullptr) invalid("no display name given");
        if (tagOfType(typeCode) == VT_EMPTY) invalid("unknown type code " + std::to_string(typeCode));
        Transaction transaction(db_);
        Statement query(db_, "SELECT type_code FROM attributes WHERE key = ?1");
        query.bindText(1, key);
        if (query.step()) {
            if (query.integer(0) != typeCode)
                throw Failure(
                    METASTORE_E_TYPE_MISMATCH,
                    std::string("attribute \"") + key + "\" exists with type code " + std::to_string(query.integer(0)));
            return 0;
        }
        Statement insert(db_,
                         "INSERT INTO attributes(key, display_name, type_code, flags) "
                         "VALUES (?1, ?2, ?3, ?4)");
        insert.bindText(1, key).bindText(2, displayName).bindInteger(3, typeCode);
        insert.bindInteger(4, flags).run();
        transaction.commit();
        return 0;
    });
}

std::int32_t MetadataStore::SetAttributeValues(const char* itemKey, std::uint32_t count, const char* const* keys,
                                               const VARIANT* values, std::int32_t flags) {
    return guarded("cannot store values", [&] {
        requireOpen();
        requireKey(itemKey, "item key");
        requireKeys(count, keys, values);
        if (flags != 0 && flags != 1) invalid("unknown flags " + std::to_string(flags));
        if (count == 0) return 0;
        Transaction transaction(db_);
        for (std::uint32_t i = 0; i < count; ++i) checkValue(db_, keys[i], values[i]);
        const std::int64_t item = itemId(db_, itemKey);
        const bool keepTempo = keepsHandTempo(db_, item, count, keys, flags);
        Statement put(db_, flags == 1 ? kReplaceValue : kKeepValue);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (keepTempo && std::strcmp(keys[i], TempoAttributeKey) == 0) continue;
            put.bindInteger(1, item).bindText(2, keys[i]).bindInteger(3, values[i].vt);
            if (values[i].vt == VT_BSTR)
                put.bindBlob(4, bytesOf(values[i])).bindInteger(5, 0).run();
            else
                put.bindDouble(4, numberOf(values[i])).bindInteger(5, payloadOf(values[i])).run();
        }
        transaction.commit();
        itemKeysValid_ = false;
        return 0;
    });
}

std::int32_t MetadataStore::GetAttributeValues(const char* itemKey, std::uint32_t count, const char* const* keys,
                                               VARIANT* const* values) {
    return guarded("cannot read values", [&] {
        requireOpen();
        requireKey(itemKey, "item key");
        requireKeys(count, keys, values);
        for (std::uint32_t i = 0; i < count; ++i)
            if (values[i] == nullptr) invalid("no place for a value given");
        std::vector<VARIANT> found(count);
        for (VARIANT& v : found) VariantInit(&v);
        ClearOnFailure guard{found};
        Transaction snapshot(db_, false);
        if (count < kWholeItemReadCount)
            readEachValue(db_, itemKey, count, keys, found);
        else
            readWholeItem(db_, itemKey, count, keys, found);
        snapshot.commit();
        guard.handedOver = true;
        for (std::uint32_t i = 0; i < count; ++i) *values[i] = found[i];
        return 0;
    });
}

std::int32_t MetadataStore::ReadAllItems(std::uint32_t count, const char* const* keys, ItemVisitor visit,
                                         void* context) {
    return guarded("cannot read the items", [&]() -> std::int32_t {
        requireOpen();
        if (visit == nullptr) invalid("no visitor given");
        requireKeys(count, keys, keys);
        std::map<std::string, std::uint32_t, std::less<>> wanted;
        for (std::uint32_t i = 0; i < count; ++i) wanted.emplace(keys[i], i);
        Transaction snapshot(db_, false);
        // Two plain scans: the keys in key order (their index covers them), then every
        // value in the table's own order. Looking up each item's values instead would
        // cost a search in the table per value.
        std::vector<std::string> itemKeys;
        std::unordered_map<std::int64_t, std::size_t> slotOf;
        {
            Statement items(db_, "SELECT id, key FROM items ORDER BY key");
            while (items.step()) {
                slotOf.emplace(items.integer(0), itemKeys.size());
                itemKeys.push_back(items.text(1));
            }
        }
        std::vector<VARIANT> values(itemKeys.size() * count);
        for (VARIANT& v : values) VariantInit(&v);
        ClearOnFailure guard{values};
        std::vector<bool> holdsValues(itemKeys.size(), false);
        Statement rows(db_, "SELECT item_id, attribute_key, vt, payload, value FROM item_values");
        while (rows.step()) {
            const auto slot = slotOf.find(rows.integer(0));
            if (slot == slotOf.end()) continue;
            holdsValues[slot->second] = true;
            const auto at = wanted.find(rows.textView(1));
            if (at != wanted.end()) values[slot->second * count + at->second] = storedValue(rows, 2);
        }
        snapshot.commit();
        for (std::size_t n = 0; n < itemKeys.size(); ++n) {
            if (!holdsValues[n]) continue;
            if (const std::int32_t r = visit(context, itemKeys[n].c_str(), values.data() + n * count)) return r;
        }
        return 0;
    });
}

std::int32_t MetadataStore::GetItemCount(std::uint32_t* count) {
    return guarded("cannot count the items", [&] {
        requireOpen();
        if (count == nullptr) invalid("no place for the count given");
        Statement query(db_,
                        "SELECT count(*) FROM items WHERE EXISTS "
                        "(SELECT 1 FROM item_values WHERE item_id = items.id)");
        query.step();
        *count = static_cast<std::uint32_t>(query.integer(0));
        return 0;
    });
}

void MetadataStore::loadItemKeys() {
    Statement version(db_, "PRAGMA data_version");
    version.step();
    const std::int64_t current = version.integer(0);
    if (itemKeysValid_ && current == itemKeysVersion_) return;
    itemKeys_.clear();
    itemKeysValid_ = false;
    Statement query(db_,
                    "SELECT key FROM items WHERE EXISTS "
                    "(SELECT 1 FROM item_values WHERE item_id = items.id) ORDER BY key");
    while (query.step()) itemKeys_.push_back(query.text(0));
    itemKeysVersion_ = current;
    itemKeysValid_ = true;
}

// The index is a position in the sorted keys and holds only while the set of items stays the same:
// with a, b and c, deleting a moves b from index 1 to 0. To delete while walking, go from the last
// index down.
std::int32_t MetadataStore::GetItemKey(std::uint32_t index, char* buffer, std::uint32_t* size) {
    return guarded("cannot read an item key", [&] {
        requireOpen();
        if (size == nullptr) invalid("no buffer size given");
        loadItemKeys();
        if (index >= itemKeys_.size())
            throw Failure(METASTORE_E_NOT_FOUND, "no item at index " + std::to_string(index));
        return copyOut(itemKeys_[index], buffer, size);
    });
}

std::int32_t MetadataStore::DeleteItem(const char* itemKey) {
    return guarded("cannot delete an item", [&] {
        requireOpen();
        requireKey(itemKey, "item key");
        Transaction transaction(db_);
        Statement values(db_,
                         "DELETE FROM item_values WHERE item_id IN "
                         "(SELECT id FROM items WHERE key = ?1)");
        values.bindText(1, itemKey).run();
        Statement item(db_, "DELETE FROM items WHERE key = ?1");
        item.bindText(1, itemKey).run();
        if (sqlite3_changes(db_) == 0) throw Failure(METASTORE_E_NOT_FOUND, std::string("no item \"") + itemKey + "\"");
        transaction.commit();
        itemKeysValid_ = false;
        return 0;
    });
}

std::int32_t MetadataStore::RenameItems(std::uint32_t count, const char* const* oldKeys, const char* const* newKeys) {
    return guarded("cannot rename items", [&] {
        requireOpen();
        if (count == 0) return 0;
        if (oldKeys == nullptr || newKeys == nullptr) invalid("no item keys given");
        Transaction transaction(db_);
        Statement clash(db_, "SELECT 1 FROM items WHERE key = ?1");
        Statement rename(db_, "UPDATE items SET key = ?2 WHERE key = ?1");
        for (std::uint32_t i = 0; i < count; ++i) {
            requireKey(oldKeys[i], "item key");
            requireKey(newKeys[i], "new item key");
            clash.bindText(1, newKeys[i]);
            const bool taken = clash.step();
            clash.reset();
            if (taken) throw Failure(METASTORE_E_EXISTS, std::string("an item \"") + newKeys[i] + "\" exists");
            rename.bindText(1, oldKeys[i]).bindText(2, newKeys[i]).run();
            if (sqlite3_changes(db_) == 0)
                throw Failure(METASTORE_E_NOT_FOUND, std::string("no item \"") + oldKeys[i] + "\"");
        }
        transaction.commit();
        itemKeysValid_ = false;
        return 0;
    });
}

std::int32_t MetadataStore::GetAttributeInfo(const char* key, char* displayName, std::uint32_t* size,
                                             std::int32_t* typeCode) {
    return guarded("cannot read an attribute", [&] {
        requireOpen();
        requireKey(key, "attribute key");
        if (size == nullptr) invalid("no buffer size given");
        Statement query(db_, "SELECT display_name, type_code FROM attributes WHERE key = ?1");
        query.bindText(1, key);
        if (!query.step()) throw Failure(METASTORE_E_UNKNOWN_ATTRIBUTE, std::string("no attribute \"") + key + "\"");
        if (typeCode != nullptr) *typeCode = static_cast<std::int32_t>(query.integer(1));
        return copyOut(query.text(0), displayName, size);
    });
}

std::int32_t MetadataStore::BeginBatch() {
    return guarded("cannot begin a batch", [&] {
        requireOpen();
        if (sqlite3_get_autocommit(db_) == 0) throw Failure(METASTORE_E_FAILED, "a batch is open already");
        // Takes the write lock at once, so any wait for another process happens here and not at
        // the first write of the batch. Other writers to the file wait until the batch ends.
        metastore::execute(db_, "BEGIN IMMEDIATE");
        return 0;
    });
}

std::int32_t MetadataStore::CommitBatch() {
    return guarded("cannot commit the batch", [&] {
        requireOpen();
        // Autocommit is on when no transaction is open. That can also be so after BeginBatch,
        // since SQLite rolls a transaction back by itself on some errors, such as a full disk.
        if (sqlite3_get_autocommit(db_) != 0) throw Failure(METASTORE_E_FAILED, "no batch is open");
        metastore::execute(db_, "COMMIT");
        itemKeysValid_ = false;
        return 0;
    });
}

std::int32_t MetadataStore::RollbackBatch() {
    return guarded("cannot roll the batch back", [&] {
        requireOpen();
        if (sqlite3_get_autocommit(db_) != 0) throw Failure(METASTORE_E_FAILED, "no batch is open");
        metastore::execute(db_, "ROLLBACK");
        // Keys loaded during the batch may include items that the rollback has just removed, and
        // data_version does not show that.
        itemKeysValid_ = false;
        return 0;
    });
}

// The pointer leads into lastError_, so copy the text before the next call on this store, which
// clears or replaces it.
const char* MetadataStore::GetLastErrorMessage() { return lastError_.c_str(); }

std::int32_t MetadataStore::Checkpoint() {
    return guarded("cannot copy the write-ahead log into the database", [&] {
        requireOpen();
        int logFrames = 0, copied = 0;
        // The passive mode copies what it can without waiting for readers or writers. With 12
        // frames in the log and 9 copied, the check below reports busy; the frames left stay in
        // the log, so nothing is lost.
        const int r = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
        if (r != SQLITE_OK && r != SQLITE_BUSY) metastore::failSqlite(db_, r, "the checkpoint failed");
        // Without WAL (a file system that cannot share its index) both counts are -1:
        // every commit is in the file already.
        if (r == SQLITE_BUSY || copied < logFrames)
            throw Failure(METASTORE_E_BUSY, "another connection still reads an older state");
        return 0;
    });
}

HRESULT CreateMetadataStore(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* store = new (std::nothrow) MetadataStore();
    if (store == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = store->QueryInterface(iid, out);
    // Drops the creator's own reference. After a successful query the caller's reference keeps the
    // store alive; after a failed one the store goes away here.
    store->Release();
    return result;
}

std::int32_t MetadataStoreCheckpoint(IMetadataStore* store) {
    if (store == nullptr) return E_POINTER;
    void* maintenance = nullptr;
    if (FAILED(store->QueryInterface(IID_IMetadataStoreMaintenance, &maintenance))) return E_NOINTERFACE;
    // The void* must be cast to the very interface that was asked for, since QueryInterface gave
    // the address of that base.
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(maintenance);
    const std::int32_t result = upkeep->Checkpoint();
    upkeep->Release();
    return result;
}

const char* MetadataStoreLastError(IMetadataStore* store) {
    if (store == nullptr) return "";
    void* diagnostics = nullptr;
    if (FAILED(store->QueryInterface(IID_IMetadataStoreDiagnostics, &diagnostics))) return "";
    auto* reader = static_cast<IMetadataStoreDiagnostics*>(diagnostics);
    const char* message = reader->GetLastErrorMessage();
    reader->Release();
    // Still valid after the Release above: the text belongs to the store, which the caller's own
    // reference keeps alive.
    return message;
}
