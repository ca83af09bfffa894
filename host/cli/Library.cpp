/*
 * Opens the metadata database at the shared location and reads or writes two attributes per item,
 * the tempo and the acquire date. The constructor resolves the path, prepares the default folder
 * when a new database is wanted, then creates and opens the store. find, all and setAcquired work
 * through that one store pointer, which stays null when a missing file was not to be created. Both
 * lookups go through read, which turns the store's variants into optionals. Failures of the
 * location or the store become a LibraryError whose text says what was attempted and why it
 * failed.
 */
#include "host/cli/Library.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "contract/IMetadataStore.h"
#include "contract/KadrelIdentity.h"
#include "host/metastore/MetadataStore.h"
#include "contract/NVDiagnostics.h"
#include "contract/NVIntrfc.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/VariantTime.h"
#include "contract/StoreLocation.h"

namespace kadrel {

namespace {

constexpr const char* kDateKey = AcquireDateAttributeKey;

// True for folders as well, which freeBytesOnDiskOf relies on. A path that stat cannot examine
// counts as missing.
bool fileExists(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// The setting as it is named to the user.
std::string settingName() {
    return std::string("the \"") + StoreSettingValue + "\" setting (HKEY_CURRENT_USER\\" + StoreSettingKey + ")";
}

// Why the support library's last registry access failed, or "".
std::string supportRegistryReason() {
    char buffer[1024] = {};
    DWORD needed = 0;
    NVGetLastRegistryError(buffer, sizeof buffer, &needed);
    return buffer;
}

// What the location rule's failure means to the user. The rule is the module's too,
// so a commit fails for the same reason.
std::string locationProblem(int result) {
    switch (result) {
    case StoreSettingUnreadable: {
        const std::string why = supportRegistryReason();
        return "cannot read " + settingName() + " from the registry" + (why.empty() ? "" : ": " + why);
    }
    case StoreSettingWrongType:
        return settingName() + " holds a value that is not a string; set it to the library's folder";
    // An empty and a relative setting share this result code, so the value is read again to tell
    // them apart and to quote it.
    case StoreSettingNotAbsolute: {
        char value[StoreFolderSize] = {};
        DWORD size = 0;
        NVGetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, value, sizeof value, &size);
        if (value[0] == '\0') return settingName() + " is empty; set it to the library's folder as a full path";
        return settingName() + " is \"" + value + "\", not a full path; set it to the library's folder as a full path";
    }
    default:
        return "the library location is too long for a path; check " + settingName();
    }
}

// The default database folder lies in the user's application-data folder and is the
// host's own to make, also after someone removed it. A folder the user chose in the
// "Location" setting is not made: when it is missing (a disk not mounted, say) that is
// an error to report, not a folder to invent.
void makeDefaultFolder(const std::string& databasePath) {
    char appData[MAX_PATH] = {};
    if (FAILED(GetFolderPath(nullptr, CSIDL_APPDATA, appData)) || appData[0] == 0) return;
    // Both sides are normalised so that a "." segment or a doubled slash does not make the same
    // folder look like a different one. Symbolic links are not resolved.
    const std::filesystem::path folder = std::filesystem::path(databasePath).parent_path().lexically_normal();
    const std::filesystem::path standard = std::filesystem::path(std::string(appData) + StoreDefaultSubfolder).lexically_normal();
    if (folder != standard) return;
    std::error_code ignored;  // a folder that cannot be made is reported by the open
    std::filesystem::create_directories(folder, ignored);
}

}  // namespace

// The key is the tempo filter's class identifier as hex text. It has to match the key the tempo
// was stored under, or read finds no tempo.
std::string tempoAttributeKey() {
    char hex[GuidHexSize] = {};
    FormatGuidHex(&CLSID_KadrelTempoFilter, hex);
    return hex;
}

std::string Library::databasePath() {
    char path[StoreFolderSize] = {};
    const int result = GetDatabasePath(path);
    // The throw happens while path_ is being initialised, so no Library object exists without a
    // resolved path.
    if (result != StoreOk) throw LibraryError(locationProblem(result));
    return path;
}

Library::Library(bool create) : path_(databasePath()) {
    // Leaves store_ null, the state that isOpen() reports and that the other methods check before
    // using the store.
    if (!create && !fileExists(path_)) return;
    // Runs before Open, which needs the folder in place to create a file in it.
    if (create && !fileExists(path_)) makeDefaultFolder(path_);
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, store_.ReleaseAndGetVoidAddress()) != 0 ||
        !store_)
        throw LibraryError("the support library cannot create the metadata store");
    const std::int32_t r = store_->Open(path_.c_str(), 1);
    // These three results all leave a usable store; any other one is a failure.
    if (r != METASTORE_OPENED && r != METASTORE_CREATED && r != METASTORE_SCHEMA_UPGRADED) {
        // The text is built before Reset because reason asks the store itself for its last error.
        const std::string why = reason("the library database cannot be used");
        store_.Reset();
        throw LibraryError(why);
    }
}

Library::~Library() {
    if (store_) store_->Close();
}

// Call it right after the failing store call, before another one can replace the error. With no
// detail to add, the text ends with the database path instead.
std::string Library::reason(const char* what) const {
    // The store's own words name the file already.
    const char* why = store_ ? MetadataStoreLastError(store_.Get()) : "";
    if (why != nullptr && *why != 0) return std::string(what) + ": " + why;
    return std::string(what) + " " + path_;
}

StoredTrack Library::read(const std::string& key) {
    StoredTrack t;
    t.key = key;
    // Held in a local so that the pointer in keys stays valid during the store call.
    const std::string tempoKey = tempoAttributeKey();
    const char* keys[2] = {tempoKey.c_str(), kDateKey};
    VARIANT tempo, date;
    // Both variants are initialised first, so VariantClear is valid on them even when the store
    // call fails and fills in nothing.
    VariantInit(&tempo);
    VariantInit(&date);
    VARIANT* values[2] = {&tempo, &date};
    const std::int32_t r = store_->GetAttributeValues(key.c_str(), 2, keys, values);
    if (r == 0) {
        // A value of another type, or one left empty, is treated as absent: the optional stays
        // unset.
        if (tempo.vt == VT_R8) t.tempo = tempo.dblVal;
        if (date.vt == VT_DATE) t.acquired = date.date;
    }
    // Cleared before the throw below, so the failing path releases the values too.
    VariantClear(&tempo);
    VariantClear(&date);
    if (r != 0) throw LibraryError(reason("cannot read the library database"));
    return t;
}

std::optional<StoredTrack> Library::find(const std::string& key) {
    if (!store_ || key.empty()) return std::nullopt;
    StoredTrack t = read(key);
    // An item with neither attribute counts as not found; either one alone is enough. all()
    // applies the same rule.
    if (!t.tempo && !t.acquired) return std::nullopt;
    return t;
}

std::vector<StoredTrack> Library::all() {
    std::vector<StoredTrack> out;
    if (!store_) return out;
    std::uint32_t count = 0;
    if (store_->GetItemCount(&count) != 0) throw LibraryError(reason("cannot read the library database"));
    std::vector<char> buffer(1024);
    for (std::uint32_t i = 0; i < count; ++i) {
        // size goes in as the buffer's capacity and comes back as the size the key needs, so it is
        // set anew for each item.
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::int32_t r = store_->GetItemKey(i, buffer.data(), &size);
        if (r == METASTORE_E_BUFFER_TOO_SMALL && size > buffer.size()) {
            // With the 1024-byte start, a key that needs 1500 bytes fails once, the buffer grows
            // to 1500 and the same index is asked again. The larger buffer then serves the later
            // items.
            buffer.resize(size);
            r = store_->GetItemKey(i, buffer.data(), &size);
        }
        if (r != 0) throw LibraryError(reason("cannot read the library database"));
        StoredTrack t = read(buffer.data());
        if (t.tempo || t.acquired) out.push_back(std::move(t));
    }
    return out;
}

void Library::setAcquired(const std::string& key, DATE when) {
    // Unlike the lookups, which return nothing without a store, a write that cannot happen is an
    // error.
    if (!store_) throw LibraryError("the library database is not open");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = when;
    const char* keys[1] = {kDateKey};
    const std::int32_t r = store_->SetAttributeValues(key.c_str(), 1, keys, &v, 1);
    VariantClear(&v);
    if (r != 0) throw LibraryError(reason("cannot write the library database"));
}

std::optional<std::uint64_t> freeBytesOnDiskOf(const std::string& path) {
    std::string probe = path;
    if (!fileExists(probe)) probe = std::filesystem::path(path).parent_path().string();
    struct statvfs vfs{};
    // A missing file named without a folder has an empty parent path, so there is nothing to ask
    // about.
    if (probe.empty() || ::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more
    // than 32 bits hold.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

DATE toVariantDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, so 126 and 11 become 2026 and 12.
    st.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    st.wDay = static_cast<std::uint16_t>(local.tm_mday);
    st.wHour = static_cast<std::uint16_t>(local.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(local.tm_min);
    // tm_sec can be 60 in a leap second, which SYSTEMTIME has no room for; it is stored as 59.
    st.wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    DATE d = 0;
    SystemTimeToVariantTime(&st, &d);
    return d;
}

std::string formatDate(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) return "?";
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{st.wYear}, unsigned{st.wMonth},
                  unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond});
    return b;
}

}  // namespace kadrel
