// The host's own view of its metadata database: what Kadrel stored for each track.
// The host finds the database the way the plug-in does (the shared "Location"
// setting, else the default folder) and opens it through the support library.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "contract/IMetadataStore.h"
#include "platform/com/ComPtr.h"
#include "platform/win/Variant.h"

namespace kadrel {

class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StoredTrack {
    std::string key;
    std::optional<double> tempo;     // "Tempo"; -1 when the track did not settle
    std::optional<DATE> acquired;    // "Last_Acquire_Date", local time
};

class Library {
public:
    // Full path of the database file, by the location rule the module's commit uses
    // (contract/StoreLocation.h); saves the default location when none is set. Throws
    // LibraryError, naming the setting, when the setting cannot be read, holds no
    // string, or is empty or relative: the commit fails then too.
    static std::string databasePath();

    // Opens the database at databasePath(). With create false a missing file is
    // not created: isOpen() is then false and every lookup finds nothing.
    explicit Library(bool create);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isOpen() const { return static_cast<bool>(store_); }
    const std::string& path() const { return path_; }

    std::optional<StoredTrack> find(const std::string& key);
    std::vector<StoredTrack> all();
    // Sets "Last_Acquire_Date" of an item that holds a tempo.
    void setAcquired(const std::string& key, DATE when);

private:
    std::string reason(const char* what) const;
    StoredTrack read(const std::string& key);

    std::string path_;
    ComPtr<IMetadataStore> store_;  // open while held; closed before its release
};

// The attribute key under which the plug-in stores "Tempo".
std::string tempoAttributeKey();

// Bytes an unprivileged writer may still use on the disk that holds `path` (a file or
// a folder; a missing file is looked up by its folder); empty when it cannot be told.
std::optional<std::uint64_t> freeBytesOnDiskOf(const std::string& path);

// Local time as a variant date, to the second.
DATE toVariantDate(std::time_t when);
// "2026-12-22 17:45:12" for a variant date.
std::string formatDate(DATE date);

}  // namespace kadrel
