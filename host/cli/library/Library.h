// The host's own view of its metadata database: what Kadrel stored for each track.
// The host finds the database the way the plug-in does (the shared "Location"
// setting, else the default folder) and opens it through the support library.
// [main process] and [worker process]: each process opens its own Library, and a Library
// is never carried across a fork (a worker closes its connection before it exits).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contract/IMetadataStore.h"
#include "host/cli/files/TrackInfo.h"
#include "host/cli/library/StoredTrack.h"
#include "host/metastore/MetadataStore.h"
#include "platform/com/ComPtr.h"
#include "platform/win/Variant.h"

namespace kadrel {

class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write that waited for another program's write lock past the store's wait: nothing
// of it was written, and the same write may succeed once that program is done.
class LibraryLocked : public LibraryError {
public:
    using LibraryError::LibraryError;
};

// One value to store: an attribute key and a double.
struct NumberValue {
    const char* key;
    double value;
};

// Host setting (under kSettingsKey): the folder `config location` chose while it held
// no library; the first write there starts one, and from then on its loss is an error.
inline constexpr const char* kNewLibraryValue = "New_Library_Folder";

class Library {
public:
    // Full path of the database file, by the location rule the module's commit uses
    // (contract/StoreLocation.h); saves the default location when none is set. Throws
    // LibraryError, naming the setting, when the setting cannot be read, holds no
    // string, or is empty or relative: the commit fails then too.
    static std::string databasePath();
    // The same path as databasePath(), found without saving or making anything: the
    // saved setting when there is one (checked the same way), else the default that
    // the first write would save. For commands that only read.
    static std::string databasePathToRead();
    // Why no database file is at `path` (a databasePath()): NotYet in the default folder
    // or a folder allowNewLibraryIn() named, else Gone: a library was there. Throws
    // LibraryError when the registry cannot be read.
    enum class Absence { NotYet, Gone };
    static Absence absence(const std::string& path);
    // The same for a person: "no library yet; the first acquire starts it at PATH", or
    // "no library in FOLDER: QDAT_1.qdb is not there (…)".
    static std::string absenceText(const std::string& path);
    // Lets the next Library(true) start a new, empty library in `folder`, a folder the
    // user chose that holds none yet (`kadrel config location`). Throws LibraryError.
    static void allowNewLibraryIn(const std::string& folder);

    // Opens the database. With create false (commands that only read, and workers)
    // the path is databasePathToRead() and a missing file is not created: isOpen()
    // is then false and every lookup finds nothing. With create true the path is
    // databasePath(), and a missing file is created only in the default folder or in
    // a folder allowNewLibraryIn() named: in any other folder the library was there
    // and has gone (a drive not mounted, the file moved away), which is a
    // LibraryError naming the folder, and nothing is made there.
    explicit Library(bool create);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isOpen() const { return static_cast<bool>(store_); }
    const std::string& path() const { return path_; }

    std::optional<StoredTrack> find(const std::string& key);
    // The same without the alternative and the confirmed tempo, which only listing and
    // `set` read: what acquire decides by, read a few times per track. The store reads
    // the item's values in one pass either way; asking for fewer only saves matching
    // and converting them (a little, but acquire does it for every track).
    std::optional<StoredTrack> findForAcquire(const std::string& key);
    std::vector<StoredTrack> all();
    // Every item's key, without reading its values.
    std::vector<std::string> keys();
    // Copies what the write-ahead log holds into the database file itself, so the
    // file alone holds every result. False when another program still reads the
    // database and part of the log had to stay (the log is then still the
    // library's; nothing is lost).
    bool checkpoint();
    // The host's own 64-bit integer attributes (type code 6), by attribute key; the
    // key doubles as the display name. Written in one transaction, made first
    // where they do not exist.
    void setIntegers(const std::string& key, const std::vector<std::pair<std::string, std::int64_t>>& values);
    // All of `names` for an item, or empty when any of them is missing.
    std::optional<std::vector<std::int64_t>> integers(const std::string& key, const std::vector<std::string>& names);
    // Sets "Last_Acquire_Date" of an item that holds a tempo, creating the attribute as the
    // plug-in does where the database lacks it.
    void setAcquired(const std::string& key, DATE when);
    // Stores double values for an item in one transaction, creating each attribute the
    // database lacks ("Tempo" as the plug-in creates it; the host's own by their keys).
    void setNumbers(const std::string& key, const std::vector<NumberValue>& values);
    // Stores the track's tags (HostAttributes.h), all of them in one transaction; an empty
    // `bpmTag` means the file has none.
    void setTrackTags(const std::string& key, const TrackInfo& tags, const std::string& bpmTag);
    // Replaces the stored BPM tag text alone (after acquire wrote the tag).
    void setBpmTag(const std::string& key, const std::string& bpmTag);
    // Removes an item and every value it holds.
    void remove(const std::string& key);
    // Gives items other keys (old, new) with every value they hold, all in one
    // transaction: all move or none. Refuses (LibraryError) when a new key is taken.
    void rename(const std::vector<std::pair<std::string, std::string>>& moves);

    // Every write from beginBatch() to commitBatch() is one transaction: durable at
    // commitBatch(), undone whole by rollbackBatch() or when the library closes
    // first. Throw LibraryError (LibraryLocked when another program holds the lock).
    void beginBatch();
    void commitBatch();
    void rollbackBatch() noexcept;

private:
    std::string reason(const char* what) const;
    // The store's maintenance interface; throws LibraryError(`whyNot`) if it has none.
    ComPtr<IMetadataStoreMaintenance> maintenance(const char* whyNot) const;
    // One of the maintenance interface's batch calls; throws with `what` on failure.
    void batchStep(std::int32_t (IMetadataStoreMaintenance::*step)(), const char* what);
    // The item's values; without the alternative and the confirmed tempo unless `all`.
    StoredTrack read(const std::string& key, bool all);
    // Creates the attribute `key` (display name `name`, store type `type`) unless the
    // library has it. Throws LibraryError.
    void ensureAttribute(const char* key, const char* name, std::int32_t type);
    // A double-valued attribute: "Tempo" with the module's own name and type, any other
    // named by its key.
    void ensureNumberAttribute(const char* key);
    // Stores text values (type code 8) for an item in one transaction.
    void setTexts(const std::string& key, const std::vector<std::pair<const char*, std::string>>& values);
    // Stores values[i] under keys[i] for the item `key`, in one transaction.
    void writeValues(const std::string& key, const std::vector<const char*>& keys, const std::vector<VARIANT>& values);

    std::string path_;
    ComPtr<IMetadataStore> store_;  // open while held; closed before its release
    // Attributes the open database is known to have (found or added through store_,
    // outside a batch).
    std::set<std::string, std::less<>> attributesSeen_;
    // Found or added inside the open batch: seen once it commits, forgotten if it is undone.
    std::set<std::string, std::less<>> attributesSeenInBatch_;
    bool inBatch_ = false;  // from beginBatch() until its commit or rollback
};

// The folder the module chooses when no "Location" is saved, found without making it.
std::string defaultLibraryFolder();

// Bytes an unprivileged writer may still use on the disk that holds `path` (a file or
// a folder; a missing file is looked up by its folder); empty when it cannot be told.
std::optional<std::uint64_t> freeBytesOnDiskOf(const std::string& path);

}  // namespace kadrel
