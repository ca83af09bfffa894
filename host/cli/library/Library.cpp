/*
 * Reads and writes a library of tracks through the metadata store, where each item is a key with
 * typed attribute values that become a StoredTrack. The constructor settles the database path,
 * decides whether a missing file may be made, and opens the store. When it is opened for reading
 * and no file is there, the object holds no store: lookups come back empty and writes throw.
 * Setters first make sure that an attribute exists, then hand their values to the store in one
 * call. Batches group several writes, and the cache of attributes already seen follows their
 * commit or rollback.
 */
#include "host/cli/library/Library.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "contract/IMetadataStore.h"
#include "contract/KadrelIdentity.h"
#include "host/cli/library/HostAttributes.h"
#include "host/cli/library/UserSettings.h"
#include "host/metastore/MetadataStore.h"
#include "contract/NVDiagnostics.h"
#include "contract/NVIntrfc.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/UserFolders.h"
#include "contract/StoreLocation.h"

namespace kadrel {

namespace {

constexpr const char* kDateKey = AcquireDateAttributeKey;

bool fileExists(const std::string& p) {
    struct stat st {};
    // stat() follows links, so a link whose target is gone counts as missing. Any other failure
    // does too, unlike in databaseExists().
    return ::stat(p.c_str(), &st) == 0;
}

// The setting as it is named to the user.
std::string settingName() {
    return std::string("the \"") + StoreSettingValue + "\" setting (HKEY_CURRENT_USER\\" + StoreSettingKey + ")";
}

// Why the support library's last registry access failed, or "".
std::string supportRegistryReason() {
    // Starts zeroed, so that it reads as "" when nothing is put into it.
    char buffer[1024] = {};
    DWORD needed = 0;
    NVGetLastRegistryError(buffer, sizeof buffer, &needed);
    return buffer;
}

// What the location rule's failure means to the user. The rule is the module's too,
// so a commit fails for the same reason.
std::string locationProblem(int result) {
    // Called only with a result other than StoreOk. A code without a case of its own gets the text
    // about the length, so a new code needs a case here.
    switch (result) {
        case StoreSettingUnreadable: {
            const std::string why = supportRegistryReason();
            return "cannot read " + settingName() + " from the registry" + (why.empty() ? "" : ": " + why);
        }
        case StoreSettingWrongType:
            return settingName() + " holds a value that is not a string; set it to the library's folder";
        case StoreSettingNotAbsolute: {
            // The value is read once more just to quote it. An empty string also counts as not
            // absolute, and gets a message of its own because quoting it would show nothing.
            char value[StoreFolderSize] = {};
            DWORD size = 0;
            NVGetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, value, sizeof value,
                                         &size);
            if (value[0] == '\0') return settingName() + " is empty; set it to the library's folder as a full path";
            return settingName() + " is \"" + value +
                   "\", not a full path; set it to the library's folder as a full path";
        }
        default: return "the library location is too long for a path; check " + settingName();
    }
}

// The default database folder: the application-data folder followed by the module's
// subfolder, found without making anything.
std::filesystem::path defaultFolder() {
    // Folders are compared as normalized text, not by what is on the disk: "/a/./b" equals "/a/b",
    // but a link does not equal its target. folderOf() and allowedNew() normalize for the same
    // reason.
    return std::filesystem::path(UserDataFolder() + StoreDefaultSubfolder).lexically_normal();
}

std::filesystem::path folderOf(const std::string& databasePath) {
    return std::filesystem::path(databasePath).parent_path().lexically_normal();
}

// Whether allowNewLibraryIn() named `folder`; not when the setting cannot be read (then
// no new library is started). Read through the support library, as the location is.
bool allowedNew(const std::filesystem::path& folder) {
    char allowed[StoreFolderSize] = {};
    DWORD size = 0;
    if (NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettingsKey, kNewLibraryValue, allowed, sizeof allowed,
                                     &size) != NVINTRFC_OK)
        return false;
    // An empty value allows no folder. Otherwise exactly one folder is allowed, and its subfolders
    // are not.
    return allowed[0] != '\0' && std::filesystem::path(allowed).lexically_normal() == folder;
}

// Readies a missing database file's folder for a new library, or refuses. The default
// folder lies in the user's application-data folder and is the host's own to make,
// also after someone removed it. Any other folder is one the user chose: a library
// starts there only when `config location` allowed it while the folder held none.
// Otherwise the library was there and has gone (a disk not mounted, a file moved
// away): an error to report, never a new empty library in its place.
void readyNewLibrary(const std::string& databasePath) {
    const std::filesystem::path folder = folderOf(databasePath);
    if (folder == defaultFolder()) {
        char appData[MAX_PATH] = {};
        // appData is only tested, not used: without an application-data folder nothing is made
        // here, and the outcome is left to the store's Open().
        if (FAILED(GetFolderPath(nullptr, CSIDL_APPDATA, appData)) || appData[0] == 0) return;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // A folder that is already there is no error to create_directories(), so this throws only
        // when it could not be made.
        if (ec) throw LibraryError("cannot make the library folder " + folder.string() + ": " + ec.message());
        return;
    }
    // The default folder was dealt with above, so NotYet can only mean here that allowedNew()
    // found this folder named in the setting.
    if (Library::absence(databasePath) == Library::Absence::NotYet) return;
    throw LibraryError(Library::absenceText(databasePath) +
                       "; nothing was stored or created. "
                       "To start a new, empty library there on purpose, run: kadrel config location " +
                       folder.string());
}

// Whether the database file is there; a file that may be there but cannot be reached
// (a folder on the way that may not be entered, say) is an error, not a missing file.
bool databaseExists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int error = errno;
    // Only ENOENT means missing. With ENOTDIR, for one, where a plain file stands in place of a
    // folder on the way, the error is reported and no new library is considered.
    if (error == ENOENT) return false;
    throw LibraryError("cannot reach the library database " + path + ": " + std::strerror(error));
}

}  // namespace

std::string Library::databasePath() {
    char path[StoreFolderSize] = {};
    const int result = GetDatabasePath(path);
    if (result != StoreOk) throw LibraryError(locationProblem(result));
    return path;
}

std::string Library::databasePathToRead() {
    char saved[StoreFolderSize] = {};
    DWORD size = 0;
    const tagNVINTRFCRESULT found =
        NVGetRegistryStringValueData(HKEY_CURRENT_USER, StoreSettingKey, StoreSettingValue, saved, sizeof saved, &size);
    // Only a setting that is not there leads to the default folder below. A value of the wrong
    // type or a failed read goes to databasePath(), so that it is not mistaken for "no setting".
    if (found != NVINTRFC_NOT_FOUND) return databasePath();  // saved, or a problem it names
    return (defaultFolder() / StoreFileName).string();
}

// Does not look for the file itself; it is meant for a path already found to be missing. The
// answer changes over time: an allowed folder such as "/mnt/usb/music" is NotYet until a library
// is opened there for writing, which removes the permission, and Gone if the file is missing after
// that.
Library::Absence Library::absence(const std::string& path) {
    const std::filesystem::path folder = folderOf(path);
    if (folder == defaultFolder()) return Absence::NotYet;
    return allowedNew(folder) ? Absence::NotYet : Absence::Gone;
}

std::string Library::absenceText(const std::string& path) {
    if (absence(path) == Absence::NotYet) return "no library yet; the first acquire starts it at " + path;
    return "no library in " + folderOf(path).string() + ": " + StoreFileName +
           " is not there (a drive not mounted, or the file moved away?)";
}

std::string defaultLibraryFolder() { return defaultFolder().string(); }

// There is one value for one folder, so allowing a second folder takes the permission from the
// first.
void Library::allowNewLibraryIn(const std::string& folder) { writeUserSetting(kSettingsKey, kNewLibraryValue, folder); }

Library::Library(bool create) : path_(create ? databasePath() : databasePathToRead()) {
    const bool exists = databaseExists(path_);
    // No library yet is not an error to a reader: store_ stays null, and each method tests it
    // before use.
    if (!create && !exists) return;
    // Must come before Open(), which can create the file: a refusal after it would leave behind
    // the empty library it is meant to prevent.
    if (create && !exists) readyNewLibrary(path_);
    if (NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, store_.ReleaseAndGetVoidAddress()) != 0 ||
        !store_)
        throw LibraryError("the support library cannot create the metadata store");
    const std::int32_t r = store_->Open(path_.c_str(), 1);
    if (r != METASTORE_OPENED && r != METASTORE_CREATED && r != METASTORE_SCHEMA_UPGRADED) {
        // Taken before Reset(), because reason() asks the store for its last error and would have
        // only the path to offer afterwards.
        const std::string why = reason("the library database cannot be used");
        store_.Reset();
        throw LibraryError(why);
    }
    // The folder holds a library now: should it go, that is a loss to report.
    if (create && allowedNew(folderOf(path_))) removeUserSetting(kSettingsKey, kNewLibraryValue);
}

Library::~Library() {
    if (store_) store_->Close();
}

std::string Library::reason(const char* what) const {
    // The store's own words name the file already.
    const char* why = store_ ? MetadataStoreLastError(store_.Get()) : "";
    // With no words from the store the path is added instead, giving for example "cannot read the
    // library database /a/b.db".
    if (why != nullptr && *why != 0) return std::string(what) + ": " + why;
    return std::string(what) + " " + path_;
}

namespace {

// Where each value of a stored track is in storedKeys().
enum StoredValue : std::size_t {
    // These numbers index storedKeys(), so a value added here needs its key at the same place
    // there, or the values after it are read as their neighbours. The place also matters to
    // read(): whatever stands from kAlternativeAt on is left out for findForAcquire().
    kTempoAt,
    kDateAt,
    kHandSetAt,
    kDetectedTempoAt,
    kSettledAt,
    kConfidenceAt,
    kTaggedBpmAt,
    kArtistAt,
    kTitleAt,
    kAlbumAt,
    kGenreAt,
    kTrackNumberAt,
    kDurationAt,
    kBpmTagAt,
    kAlternativeAt,
    kAlternativeRatioAt,
    kConfirmedTempoAt,
};

// What a stored track is read from, in the order of StoredValue (the tempo's key is the
// module's); made once, since every lookup of an item names them.
const std::vector<const char*>& storedKeys() {
    static const std::vector<const char*> keys = {
        TempoAttributeKey, kDateKey,       kHandSetKey,     kDetectedTempoKey,
        kSettledKey,       kConfidenceKey, kTaggedBpmKey,   kArtistKey,
        kTitleKey,         kAlbumKey,      kGenreKey,       kTrackNumberKey,
        kDurationKey,      kBpmTagKey,     kAlternativeKey, kAlternativeRatioKey,
        kConfirmedTempoKey};
    return keys;
}

std::optional<std::string> textOf(const VARIANT& v) {
    if (v.vt != VT_BSTR) return std::nullopt;
    // A null BSTR is an empty text, not an absent one. The length comes from the BSTR and not from
    // a terminator, so a text with a zero byte inside is kept whole.
    return v.bstrVal == nullptr ? std::string() : std::string(v.bstrVal, SysStringByteLen(v.bstrVal));
}

// The track from its values, in the order of storedKeys().
StoredTrack trackFrom(const std::string& key, const VARIANT* found) {
    StoredTrack t;
    t.key = key;
    // A value that is absent or of another type becomes nullopt, so a stored 0 stays distinct from
    // no value.
    auto number = [&](std::size_t i) {
        return found[i].vt == VT_R8 ? std::optional<double>(found[i].dblVal) : std::nullopt;
    };
    t.tempo = number(kTempoAt);
    if (found[kDateAt].vt == VT_DATE) t.acquired = found[kDateAt].date;
    t.handSet = number(kHandSetAt);
    t.detectedTempo = number(kDetectedTempoAt);
    // Stored as a number, where anything but 0 is true; when absent, the field keeps its default.
    if (auto s = number(kSettledAt)) t.settled = *s != 0;
    t.confidence = number(kConfidenceAt);
    t.taggedBpm = number(kTaggedBpmAt);
    // -1 stands for "none": a later commit without a competing peak overwrites an older one.
    if (auto alternative = number(kAlternativeAt), ratio = number(kAlternativeRatioAt);
        alternative && ratio && *alternative > 0 && *ratio > 0) {
        // Both are set or neither: an alternative of 140 with a ratio of -1 reads as none.
        t.alternative = alternative;
        t.alternativeRatio = ratio;
    }
    t.confirmedTempo = number(kConfirmedTempoAt);
    // The tags are written together: an item with a title value holds them all.
    if (std::optional<std::string> title = textOf(found[kTitleAt])) {
        TrackInfo info;
        info.artist = textOf(found[kArtistAt]).value_or("");
        info.title = *title;
        info.album = textOf(found[kAlbumAt]).value_or("");
        info.genre = textOf(found[kGenreAt]).value_or("");
        info.track = textOf(found[kTrackNumberAt]).value_or("");
        // setTrackTags() stores -1 for an unknown length, which is dropped here; a length of 0 is
        // kept.
        if (std::optional<double> seconds = number(kDurationAt); seconds && *seconds >= 0) info.seconds = seconds;
        t.tags = std::move(info);
        // An empty text, as setTrackTags() writes for a file without the tag, counts as no tag.
        // The tag is looked at only for an item that has a title value.
        if (std::optional<std::string> bpm = textOf(found[kBpmTagAt]); bpm && !bpm->empty()) t.bpmTag = std::move(bpm);
    }
    return t;
}

}  // namespace

StoredTrack Library::read(const std::string& key, bool all) {
    // With `all` false the first 14 of the 17 keys are asked for, up to and including the BPM tag.
    const std::vector<const char*>& keys = storedKeys();
    // The values left out are the last ones, and read as absent.
    const std::size_t count = all ? keys.size() : std::size_t{kAlternativeAt};
    // Has a slot for every key even when fewer are asked for, because trackFrom() looks at all of
    // them. Those not asked for stay empty from VariantInit() and so read as absent.
    std::vector<VARIANT> found(keys.size());
    std::vector<VARIANT*> values;
    for (VARIANT& v : found) {
        VariantInit(&v);
        if (values.size() < count) values.push_back(&v);
    }
    const std::int32_t r =
        store_->GetAttributeValues(key.c_str(), static_cast<std::uint32_t>(count), keys.data(), values.data());
    StoredTrack t;
    // trackFrom() copies the texts, so the variants can be cleared right after it. The error is
    // thrown only after that, since a VARIANT does not free its text by itself.
    if (r == 0) t = trackFrom(key, found.data());
    for (VARIANT& v : found) VariantClear(&v);
    if (r != 0) throw LibraryError(reason("cannot read the library database"));
    return t;
}

std::optional<StoredTrack> Library::find(const std::string& key) {
    if (!store_ || key.empty()) return std::nullopt;
    StoredTrack t = read(key, true);
    // An item with neither a tempo nor a date is no track, even if it holds other values, such as
    // integers from setIntegers(). all() applies the same test; keys() does not, so it can list
    // more items.
    if (!t.tempo && !t.acquired) return std::nullopt;
    return t;
}

// In this result alternative, alternativeRatio and confirmedTempo are unset because they were not
// read, which does not mean that the item lacks them. Use find() where they matter.
std::optional<StoredTrack> Library::findForAcquire(const std::string& key) {
    if (!store_ || key.empty()) return std::nullopt;
    StoredTrack t = read(key, false);
    if (!t.tempo && !t.acquired) return std::nullopt;
    return t;
}

std::vector<std::string> Library::keys() {
    std::vector<std::string> out;
    if (!store_) return out;
    std::uint32_t count = 0;
    if (store_->GetItemCount(&count) != 0) throw LibraryError(reason("cannot read the library database"));
    std::vector<char> buffer(1024);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Goes in as the room there is and, when that is too small, comes back as the room needed.
        std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        std::int32_t r = store_->GetItemKey(i, buffer.data(), &size);
        if (r == METASTORE_E_BUFFER_TOO_SMALL && size > buffer.size()) {
            // A key that needs 1500 bytes grows the buffer from 1024 and is asked for again. The
            // larger buffer is kept for the keys that follow.
            buffer.resize(size);
            r = store_->GetItemKey(i, buffer.data(), &size);
        }
        if (r != 0) throw LibraryError(reason("cannot read the library database"));
        out.emplace_back(buffer.data());
    }
    return out;
}

std::vector<StoredTrack> Library::all() {
    std::vector<StoredTrack> out;
    if (!store_) return out;
    const ComPtr<IMetadataStoreMaintenance> upkeep = maintenance("the metadata store cannot list the library");
    const std::vector<const char*>& keys = storedKeys();
    // One read of the whole library: a lookup per item and value costs far more.
    const auto visit = [](void* context, const char* itemKey, const VARIANT* values) -> std::int32_t {
        // The callback captures nothing, so that it can be passed as a plain function pointer; the
        // result list reaches it through `context`.
        auto& tracks = *static_cast<std::vector<StoredTrack>*>(context);
        try {
            StoredTrack t = trackFrom(itemKey, values);
            if (t.tempo || t.acquired) tracks.push_back(std::move(t));
        } catch (const std::bad_alloc&) {
            // An exception must not pass through the store's own code, so lack of memory goes back
            // as a result code and comes out of all() as a LibraryError.
            return METASTORE_E_OUT_OF_MEMORY;
        }
        return 0;
    };
    const std::int32_t r = upkeep->ReadAllItems(static_cast<std::uint32_t>(keys.size()), keys.data(), visit, &out);
    if (r != 0) throw LibraryError(reason("cannot read the library database"));
    return out;
}

void Library::setIntegers(const std::string& key, const std::vector<std::pair<std::string, std::int64_t>>& values) {
    if (!store_) throw LibraryError("the library database is not open");
    std::vector<const char*> keys;
    std::vector<VARIANT> variants(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Points into the caller's `values`, which outlives the write below; a pointer into a
        // local copy would dangle by then.
        const char* name = values[i].first.c_str();
        ensureAttribute(name, name, METASTORE_TYPE_INT64);
        keys.push_back(name);
        VariantInit(&variants[i]);
        variants[i].vt = VT_I8;
        variants[i].llVal = values[i].second;
    }
    writeValues(key, keys, variants);
}

// All or nothing: the numbers come back in the order of `names`, and one that is absent or not an
// integer makes the whole answer nullopt.
std::optional<std::vector<std::int64_t>> Library::integers(const std::string& key,
                                                           const std::vector<std::string>& names) {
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

// True when there is no store, as there is nothing to write back. A failure is returned and not
// thrown.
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

// The store is asked only the first time a key is met; after that the two sets answer.
// commitBatch() moves the batch's set into the lasting one, and rollbackBatch() drops it, so that
// the attribute is looked for again.
void Library::ensureAttribute(const char* key, const char* name, std::int32_t type) {
    // The store has no way to remove an attribute: one seen committed on this connection
    // stays. Inside a batch it is not yet committed, and a rollback would take it away.
    if (attributesSeen_.count(key) != 0 || attributesSeenInBatch_.count(key) != 0) return;
    std::int32_t found = 0;
    if (store_->HasAttribute(key, &found) != 0) throw LibraryError(reason("cannot read the library database"));
    if (!found && store_->AddAttribute(key, name, type, 0) != 0)
        throw LibraryError(reason("cannot write the library database"));
    (inBatch_ ? attributesSeenInBatch_ : attributesSeen_).insert(key);
}

void Library::ensureNumberAttribute(const char* key) {
    // The tempo attribute is the module's, so it is made with the module's name and type. Any
    // other number is named by its key and held as a double.
    const bool isTempo = std::strcmp(TempoAttributeKey, key) == 0;
    ensureAttribute(key, isTempo ? TempoAttributeName : key, isTempo ? TempoAttributeType : METASTORE_TYPE_DOUBLE);
}

// keys[i] goes with values[i]. Only the length of `keys` is passed on, so both lists must be
// equally long.
void Library::writeValues(const std::string& key, const std::vector<const char*>& keys,
                          const std::vector<VARIANT>& values) {
    const std::int32_t r =
        store_->SetAttributeValues(key.c_str(), static_cast<std::uint32_t>(keys.size()), keys.data(), values.data(), 1);
    // A busy database gets a type of its own, so that a caller can tell a lock from other
    // failures. The test must stand before the general one, which would also catch it.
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

// Does not test store_ itself: its callers must have done so.
void Library::setTexts(const std::string& key, const std::vector<std::pair<const char*, std::string>>& values) {
    std::vector<const char*> keys;
    std::vector<VARIANT> variants(values.size());
    // All are readied before the first step that can throw, so that the cleanup below may clear
    // even those not yet reached.
    for (VARIANT& v : variants) VariantInit(&v);
    try {
        for (std::size_t i = 0; i < values.size(); ++i) {
            ensureAttribute(values[i].first, values[i].first, METASTORE_TYPE_TEXT);
            keys.push_back(values[i].first);
            const std::string& text = values[i].second;
            // The length is passed as 32 bits; without this check the cast below would cut a
            // larger one and store only part of the text.
            if (text.size() >= UINT32_MAX) throw LibraryError("a tag of " + key + " is too long to store");
            variants[i].bstrVal = SysAllocStringByteLen(text.data(), static_cast<std::uint32_t>(text.size()));
            if (variants[i].bstrVal == nullptr) throw std::bad_alloc();
            // Set only once the allocation has succeeded: until then the variant is marked empty,
            // and VariantClear() frees nothing for it.
            variants[i].vt = VT_BSTR;
        }
        writeValues(key, keys, variants);
    } catch (...) {
        for (VARIANT& v : variants) VariantClear(&v);
        throw;
    }
    for (VARIANT& v : variants) VariantClear(&v);
}

void Library::setTrackTags(const std::string& key, const TrackInfo& tags, const std::string& bpmTag) {
    if (!store_) throw LibraryError("the library database is not open");
    // One transaction for the texts and the length together, so an item holds all or none.
    const bool own = !inBatch_;
    if (own) beginBatch();
    try {
        setTexts(key, {{kArtistKey, tags.artist},
                       {kTitleKey, tags.title},
                       {kAlbumKey, tags.album},
                       {kGenreKey, tags.genre},
                       {kTrackNumberKey, tags.track},
                       {kBpmTagKey, bpmTag}});
        // An unknown length is written as -1 and not left out, so that it replaces an older length
        // of the same item.
        setNumbers(key, {{kDurationKey, tags.seconds.value_or(-1.0)}});
        if (own) commitBatch();
    } catch (...) {
        // rollbackBatch() is noexcept, so the error that led here is the one that goes on to the
        // caller.
        if (own) rollbackBatch();
        throw;
    }
}

void Library::setBpmTag(const std::string& key, const std::string& bpmTag) {
    if (!store_) throw LibraryError("the library database is not open");
    setTexts(key, {{kBpmTagKey, bpmTag}});
}

void Library::remove(const std::string& key) {
    if (!store_) throw LibraryError("the library database is not open");
    if (store_->DeleteItem(key.c_str()) != 0)
        throw LibraryError(reason("cannot remove an item from the library database"));
}

void Library::rename(const std::vector<std::pair<std::string, std::string>>& moves) {
    if (!store_) throw LibraryError("the library database is not open");
    const ComPtr<IMetadataStoreMaintenance> upkeep = maintenance("the metadata store cannot rename items");
    std::vector<const char*> from, to;
    // The pointers lead into `moves` itself because the loop binds by reference; copies would be
    // gone before RenameItems() runs. from[i] becomes to[i].
    for (const auto& [oldKey, newKey] : moves) {
        from.push_back(oldKey.c_str());
        to.push_back(newKey.c_str());
    }
    const std::int32_t r = upkeep->RenameItems(static_cast<std::uint32_t>(moves.size()), from.data(), to.data());
    if (r != 0) throw LibraryError(reason("cannot move the items in the library database (none was moved)"));
}

// Asks the open store for its second interface, so store_ must not be null. The returned pointer
// holds a reference of its own and releases it when the caller is done. `whyNot` is the whole
// message if the store lacks the interface.
ComPtr<IMetadataStoreMaintenance> Library::maintenance(const char* whyNot) const {
    ComPtr<IMetadataStoreMaintenance> upkeep;
    if (FAILED(store_.As(IID_IMetadataStoreMaintenance, &upkeep)) || !upkeep) throw LibraryError(whyNot);
    return upkeep;
}

// Begin, commit and rollback differ only in the method called, so it is passed as a member pointer
// and shares one set of checks and errors.
void Library::batchStep(std::int32_t (IMetadataStoreMaintenance::*step)(), const char* what) {
    if (!store_) throw LibraryError("the library database is not open");
    const ComPtr<IMetadataStoreMaintenance> upkeep = maintenance("the metadata store cannot write in batches");
    const std::int32_t r = (upkeep.Get()->*step)();
    if (r == METASTORE_E_BUSY) throw LibraryLocked(reason(what));
    if (r != 0) throw LibraryError(reason(what));
}

void Library::beginBatch() {
    batchStep(&IMetadataStoreMaintenance::BeginBatch, "cannot write the library database");
    // Set only after the store has begun: if the step throws, attributes go on being noted as
    // outside a batch.
    inBatch_ = true;
}

void Library::commitBatch() {
    // If this throws, inBatch_ stays true and the batch's attributes stay apart, so the caller
    // must follow with rollbackBatch(), as setTrackTags() does.
    batchStep(&IMetadataStoreMaintenance::CommitBatch, "cannot write the library database");
    inBatch_ = false;
    attributesSeen_.merge(attributesSeenInBatch_);
    // merge() leaves behind keys that the lasting set already has, so the batch's set is emptied
    // separately.
    attributesSeenInBatch_.clear();
}

void Library::rollbackBatch() noexcept {
    // The object's own state is put back first, so that it is right even when the store's rollback
    // fails.
    inBatch_ = false;
    attributesSeenInBatch_.clear();
    try {
        batchStep(&IMetadataStoreMaintenance::RollbackBatch, "cannot undo the batch");
    } catch (const LibraryError&) {
        // Closing the database undoes it all the same.
    }
}

std::optional<std::uint64_t> freeBytesOnDiskOf(const std::string& path) {
    std::string probe = path;
    // A file not made yet is judged by its folder. For a bare name such as "a.db" the parent is
    // empty, and the answer is nullopt.
    if (!fileExists(probe)) probe = std::filesystem::path(path).parent_path().string();
    struct statvfs vfs {};
    if (probe.empty() || ::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. The cast comes first so that the product is worked out in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace kadrel
