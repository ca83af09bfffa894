#include "host/cli/library/CommitProbe.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/cli/library/Library.h"
#include "contract/IMetadataStore.h"
#include "contract/KadrelIdentity.h"
#include "host/metastore/MetadataStore.h"
#include "contract/NVIntrfc.h"

namespace kadrel {

namespace {

// A commit that fails with less room than this on the database's disk is put down to
// the full disk.
constexpr std::uint64_t kNearlyFullBytes = 1024 * 1024;

// A lock probe that takes this long waited for another program's lock: uncontended,
// it takes well under a millisecond.
constexpr std::chrono::milliseconds kWaitedForLock{250};

// An item key no track can have: the lock probe deletes it, which finds nothing, so the
// transaction that took the write lock is rolled back with nothing changed.
constexpr const char* kLockProbeKey =
    "\x7f"
    "kadrel write-lock probe\x7f";

struct StoreRelease {
    void operator()(IMetadataStore* s) const {
        s->Close();
        s->Release();
    }
};
using StoreHandle = std::unique_ptr<IMetadataStore, StoreRelease>;

// The failure the store reported for `result`, in the words a user needs.
CommitFailure fromStore(IMetadataStore* store, std::int32_t result, const std::string& path) {
    const std::string words = MetadataStoreLastError(store);
    switch (result) {
        case METASTORE_E_BUSY: return {"the library database " + path + " is locked by another program", true};
        case METASTORE_E_CORRUPT:
        case METASTORE_E_NOT_A_DATABASE: return {"the library database " + path + " is damaged (" + words + ")", false};
        default:
            return {"could not store the tempo: " +
                        (words.empty() ? "the library database " + path + " cannot be used" : words),
                    false};
    }
}

// The attribute's type when it exists with another type than the commit writes.
std::optional<CommitFailure> wrongType(IMetadataStore* store, const std::string& key, const char* name,
                                       std::int32_t expected, const char* kind, const std::string& path) {
    std::int32_t type = 0;
    char display[256] = {};
    std::uint32_t size = sizeof display;
    const std::int32_t r = store->GetAttributeInfo(key.c_str(), display, &size, &type);
    if (r == METASTORE_E_UNKNOWN_ATTRIBUTE) return std::nullopt;
    if (r != 0 && r != METASTORE_E_BUFFER_TOO_SMALL) return fromStore(store, r, path);
    if (type == expected) return std::nullopt;
    return CommitFailure{"the library database " + path + " keeps the attribute \"" + name + "\" with type code " +
                             std::to_string(type) + ", not " + std::to_string(expected) + " (" + kind +
                             ") as the tempo's commit writes it",
                         false};
}

}  // namespace

CommitFailure explainCommitFailure() {
    std::string path;
    try {
        path = Library::databasePath();
    } catch (const LibraryError& e) {
        return {e.what(), false};
    }
    void* object = nullptr;
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, &object) != 0 || object == nullptr)
        return {"the support library cannot create the metadata store", false};
    StoreHandle store(static_cast<IMetadataStore*>(object));
    const std::int32_t opened = store->Open(path.c_str(), 1);
    if (opened != METASTORE_OPENED && opened != METASTORE_CREATED && opened != METASTORE_SCHEMA_UPGRADED)
        return fromStore(store.get(), opened, path);
    if (auto f = wrongType(store.get(), TempoAttributeKey, "Tempo", METASTORE_TYPE_DOUBLE, "numbers", path)) return *f;
    if (auto f = wrongType(store.get(), "Last_Acquire_Date", "Last_Acquire_Date", METASTORE_TYPE_DATE, "dates", path))
        return *f;
    const auto asked = std::chrono::steady_clock::now();
    const std::int32_t locked = store->DeleteItem(kLockProbeKey);
    if (locked != 0 && locked != METASTORE_E_NOT_FOUND) return fromStore(store.get(), locked, path);
    // The probe had the lock only after waiting for it: another program held it when the
    // commit gave up, and let it go since.
    if (std::chrono::steady_clock::now() - asked >= kWaitedForLock)
        return {"the library database " + path + " was locked by another program", true};

    std::string text = "could not store the tempo in the library database " + path;
    const std::optional<std::uint64_t> room = freeBytesOnDiskOf(path);
    if (room && *room < kNearlyFullBytes)
        text += " (the disk that holds it is full: " + std::to_string(*room / 1024) + " KiB free)";
    return {text, false};
}

}  // namespace kadrel
