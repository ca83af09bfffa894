#include "host/cli/library/Library.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "contract/IMetadataStore.h"
#include "contract/KadrelIdentity.h"
#include "host/cli/library/HostAttributes.h"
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
    const std::filesystem::path folder = std::filesystem::path(databasePath).parent_path().lexically_normal();
    const std::filesystem::path standard = std::filesystem::path(std::string(appData) + StoreDefaultSubfolder).lexically_normal();
    if (folder != standard) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw LibraryError("cannot make the library folder " + folder.string() + ": " + ec.message());
}

// Whether the database file is there; a file that may be there but cannot be reached
// (a folder on the way that may not be entered, say) is an error, not a missing file.
bool databaseExists(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int error = errno;
    if (error == ENOENT) return false;
    throw LibraryError("cannot reach the library database " + path + ": " + std::strerror(error));
}

}  // namespace

std::string tempoAttributeKey() {
    char hex[GuidHexSize] = {};
    FormatGuidHex(&CLSID_KadrelTempoFilter, hex);
    return hex;
}

std::string Library::databasePath() {
    char path[StoreFolderSize] = {};
    const int result = GetDatabasePath(path);
    if (result != StoreOk) throw LibraryError(locationProblem(result));
    return path;
}

Library::Library(bool create) : path_(databasePath()) {
    const bool exists = databaseExists(path_);
    if (!create && !exists) return;
    if (create && !exists) makeDefaultFolder(path_);
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, store_.ReleaseAndGetVoidAddress()) != 0 ||
        !store_)
        throw LibraryError("the support library cannot create the metadata store");
    const std::int32_t r = store_->Open(path_.c_str(), 1);
    if (r != METASTORE_OPENED && r != METASTORE_CREATED && r != METASTORE_SCHEMA_UPGRADED) {
        const std::string why = reason("the library database cannot be used");
        store_.Reset();
        throw LibraryError(why);
    }
}

Library::~Library() {
    if (store_) store_->Close();
}

std::string Library::reason(const char* what) const {
    // The store's own words name the file already.
    const char* why = store_ ? MetadataStoreLastError(store_.Get()) : "";
    if (why != nullptr && *why != 0) return std::string(what) + ": " + why;
    return std::string(what) + " " + path_;
}

bool StoredTrack::isHandSet() const { return handSet && *handSet == kHandSetByHand; }

bool StoredTrack::isUnsettled() const {
    if (settled) return !*settled;
    return tempo && *tempo < 0;
}

StoredTrack Library::read(const std::string& key) {
    StoredTrack t;
    t.key = key;
    const std::string tempoKey = tempoAttributeKey();
    constexpr std::uint32_t kCount = 7;
    const char* keys[kCount] = {tempoKey.c_str(), kDateKey,       kHandSetKey,  kDetectedTempoKey,
                                kSettledKey,      kConfidenceKey, kTaggedBpmKey};
    VARIANT found[kCount];
    VARIANT* values[kCount];
    for (std::uint32_t i = 0; i < kCount; ++i) {
        VariantInit(&found[i]);
        values[i] = &found[i];
    }
    const std::int32_t r = store_->GetAttributeValues(key.c_str(), kCount, keys, values);
    auto number = [&](std::uint32_t i) { return found[i].vt == VT_R8 ? std::optional<double>(found[i].dblVal) : std::nullopt; };
    if (r == 0) {
        t.tempo = number(0);
        if (found[1].vt == VT_DATE) t.acquired = found[1].date;
        t.handSet = number(2);
        t.detectedTempo = number(3);
        if (auto s = number(4)) t.settled = *s != 0;
        t.confidence = number(5);
        t.taggedBpm = number(6);
    }
    for (VARIANT& v : found) VariantClear(&v);
    if (r != 0) throw LibraryError(reason("cannot read the library database"));
    return t;
}

std::optional<StoredTrack> Library::find(const std::string& key) {
    if (!store_ || key.empty()) return std::nullopt;
    StoredTrack t = read(key);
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
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::int32_t r = store_->GetItemKey(i, buffer.data(), &size);
        if (r == METASTORE_E_BUFFER_TOO_SMALL && size > buffer.size()) {
            buffer.resize(size);
            r = store_->GetItemKey(i, buffer.data(), &size);
        }
        if (r != 0) throw LibraryError(reason("cannot read the library database"));
        StoredTrack t = read(buffer.data());
        if (t.tempo || t.acquired) out.push_back(std::move(t));
    }
    return out;
}

void Library::setIntegers(const std::string& key, const std::vector<std::pair<std::string, std::int64_t>>& values) {
    if (!store_) throw LibraryError("the library database is not open");
    std::vector<const char*> keys;
    std::vector<VARIANT> variants(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const char* name = values[i].first.c_str();
        ensureAttribute(name, name, METASTORE_TYPE_INT64);
        keys.push_back(name);
        VariantInit(&variants[i]);
        variants[i].vt = VT_I8;
        variants[i].llVal = values[i].second;
    }
    writeValues(key, keys, variants);
}

std::optional<std::vector<std::int64_t>> Library::integers(const std::string& key, const std::vector<std::string>& names) {
    if (!store_ || key.empty() || names.empty()) return std::nullopt;
    std::vector<const char*> keys;
    std::vector<VARIANT> variants(names.size());
    std::vector<VARIANT*> places;
    for (std::size_t i = 0; i < names.size(); ++i) {
        keys.push_back(names[i].c_str());
        VariantInit(&variants[i]);
        places.push_back(&variants[i]);
    }
    const std::int32_t r =
        store_->GetAttributeValues(key.c_str(), static_cast<std::uint32_t>(keys.size()), keys.data(), places.data());
    if (r != 0) throw LibraryError(reason("cannot read the library database"));
    std::vector<std::int64_t> out;
    for (const VARIANT& v : variants) {
        if (v.vt != VT_I8) return std::nullopt;
        out.push_back(v.llVal);
    }
    return out;
}

bool Library::checkpoint() {
    if (!store_) return true;
    return MetadataStoreCheckpoint(store_.Get()) == 0;
}

void Library::setAcquired(const std::string& key, DATE when) {
    if (!store_) throw LibraryError("the library database is not open");
    ensureAttribute(kDateKey, kDateKey, AcquireDateAttributeType);
    std::vector<VARIANT> values(1);
    VariantInit(&values[0]);
    values[0].vt = VT_DATE;
    values[0].date = when;
    writeValues(key, {kDateKey}, values);
}

void Library::ensureAttribute(const char* key, const char* name, std::int32_t type) {
    // The store has no way to remove an attribute: one seen committed on this connection
    // stays. Inside a batch it is not yet committed, and a rollback would take it away.
    if (attributesSeen_.count(key) != 0) return;
    std::int32_t found = 0;
    if (store_->HasAttribute(key, &found) != 0) throw LibraryError(reason("cannot read the library database"));
    if (!found && store_->AddAttribute(key, name, type, 0) != 0) throw LibraryError(reason("cannot write the library database"));
    if (!inBatch_) attributesSeen_.insert(key);
}

void Library::ensureNumberAttribute(const char* key) {
    const bool isTempo = tempoAttributeKey() == key;
    ensureAttribute(key, isTempo ? TempoAttributeName : key, isTempo ? TempoAttributeType : METASTORE_TYPE_DOUBLE);
}

void Library::writeValues(const std::string& key, const std::vector<const char*>& keys, const std::vector<VARIANT>& values) {
    const std::int32_t r =
        store_->SetAttributeValues(key.c_str(), static_cast<std::uint32_t>(keys.size()), keys.data(), values.data(), 1);
    if (r == METASTORE_E_BUSY) throw LibraryLocked(reason("cannot write the library database"));
    if (r != 0) throw LibraryError(reason("cannot write the library database"));
}

void Library::setNumbers(const std::string& key, const std::vector<NumberValue>& values) {
    if (!store_) throw LibraryError("the library database is not open");
    std::vector<const char*> keys;
    std::vector<VARIANT> variants(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ensureNumberAttribute(values[i].key);
        keys.push_back(values[i].key);
        VariantInit(&variants[i]);
        variants[i].vt = VT_R8;
        variants[i].dblVal = values[i].value;
    }
    writeValues(key, keys, variants);
}

void Library::remove(const std::string& key) {
    if (!store_) throw LibraryError("the library database is not open");
    if (store_->DeleteItem(key.c_str()) != 0) throw LibraryError(reason("cannot remove an item from the library database"));
}

void Library::rename(const std::vector<std::pair<std::string, std::string>>& moves) {
    if (!store_) throw LibraryError("the library database is not open");
    void* raw = nullptr;
    if (FAILED(store_->QueryInterface(IID_IMetadataStoreMaintenance, &raw)) || raw == nullptr)
        throw LibraryError("the metadata store cannot rename items");
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    std::vector<const char*> from, to;
    for (const auto& [oldKey, newKey] : moves) {
        from.push_back(oldKey.c_str());
        to.push_back(newKey.c_str());
    }
    const std::int32_t r = upkeep->RenameItems(static_cast<std::uint32_t>(moves.size()), from.data(), to.data());
    upkeep->Release();
    if (r != 0) throw LibraryError(reason("cannot move the items in the library database (none was moved)"));
}

void Library::batchStep(std::int32_t (IMetadataStoreMaintenance::*step)(), const char* what) {
    if (!store_) throw LibraryError("the library database is not open");
    void* raw = nullptr;
    if (FAILED(store_->QueryInterface(IID_IMetadataStoreMaintenance, &raw)) || raw == nullptr)
        throw LibraryError("the metadata store cannot write in batches");
    auto* upkeep = static_cast<IMetadataStoreMaintenance*>(raw);
    const std::int32_t r = (upkeep->*step)();
    upkeep->Release();
    if (r == METASTORE_E_BUSY) throw LibraryLocked(reason(what));
    if (r != 0) throw LibraryError(reason(what));
}

void Library::beginBatch() {
    batchStep(&IMetadataStoreMaintenance::BeginBatch, "cannot write the library database");
    inBatch_ = true;
}

void Library::commitBatch() {
    batchStep(&IMetadataStoreMaintenance::CommitBatch, "cannot write the library database");
    inBatch_ = false;
}

void Library::rollbackBatch() noexcept {
    inBatch_ = false;
    try {
        batchStep(&IMetadataStoreMaintenance::RollbackBatch, "cannot undo the batch");
    } catch (const LibraryError&) {
        // Closing the database undoes it all the same.
    }
}

std::optional<std::uint64_t> freeBytesOnDiskOf(const std::string& path) {
    std::string probe = path;
    if (!fileExists(probe)) probe = std::filesystem::path(path).parent_path().string();
    struct statvfs vfs{};
    if (probe.empty() || ::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

DATE toVariantDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    st.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    st.wDay = static_cast<std::uint16_t>(local.tm_mday);
    st.wHour = static_cast<std::uint16_t>(local.tm_hour);
    st.wMinute = static_cast<std::uint16_t>(local.tm_min);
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

namespace kadrel {

std::string formatIsoDate(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st)) return "?";
    std::tm local{};
    local.tm_year = st.wYear - 1900;
    local.tm_mon = st.wMonth - 1;
    local.tm_mday = st.wDay;
    local.tm_hour = st.wHour;
    local.tm_min = st.wMinute;
    local.tm_sec = st.wSecond;
    local.tm_isdst = -1;
    long offset = 0;
    if (std::mktime(&local) != static_cast<std::time_t>(-1)) offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char b[64];
    std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", unsigned{st.wYear}, unsigned{st.wMonth},
                  unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond}, sign, minutes / 60,
                  minutes % 60);
    return b;
}

}  // namespace kadrel
