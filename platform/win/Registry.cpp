// The registry calls: argument rules and handle bookkeeping here, storage in
// RegistryDatabase. Each call is one transaction on the registry file, or a part of the
// calling thread's RegistryTransaction.
#include "platform/win/Registry.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/RegistryDatabase.h"
#include "platform/win/RegistryFailure.h"
#include "platform/win/RegistryHandles.h"
#include "platform/win/RegistryTransaction.h"

namespace {

constexpr LONG kOk = ERROR_SUCCESS;
// The error constants are DWORD while calls return LONG; converting in one place keeps every
// comparison and return value on the same signed type.
constexpr LONG code(DWORD error) { return static_cast<LONG>(error); }

using Mode = RegistryDatabase::Mode;

// Splits "A\B\C" into its names. Null or empty means no names; one trailing separator is
// allowed. False for an empty name inside the path or a name that is too long.
bool splitKeyPath(LPCSTR subKey, std::vector<std::string>* parts) {
    // With `parts` left empty, walk() stops at its starting key, which is how a null subKey comes
    // to mean the handle's own key.
    if (subKey == nullptr) return true;
    std::string path = subKey;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    // Only a path that was empty from the start passes. A lone separator has just been stripped to
    // nothing and is refused here, because subKey[0] is still the separator.
    if (path.empty()) return subKey[0] == '\0';
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        // For "A\B" the first turn has end = 1 and takes "A"; the next starts at 2, finds no
        // separator and takes "B" as the last name. A leading or doubled separator yields an empty
        // name and fails. Earlier names may be in `parts` by then, so callers must not use it
        // after false.
        std::string name = path.substr(start, end == std::string::npos ? end : end - start);
        if (name.empty() || name.size() > REGISTRY_MAX_KEY_NAME) return false;
        parts->push_back(std::move(name));
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool validValueName(LPCSTR name) {
    return name == nullptr || std::strlen(name) <= REGISTRY_MAX_VALUE_NAME;
}

// The default value is stored under the empty name, so null and "" reach the same row.
std::string valueNameOf(LPCSTR name) { return name == nullptr ? std::string() : name; }

// These types are stored without a terminator. setValue() cuts them at the first zero,
// neededSize() counts one byte more and copyValue() writes it, so all three depend on this one
// list.
bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Bytes a stored value occupies in a caller's buffer: strings gain their terminator.
DWORD neededSize(DWORD type, const std::string& data) {
    return static_cast<DWORD>(data.size() + (isStringType(type) ? 1 : 0));
}

// `out` must have room for neededSize() bytes; callers compare before they copy. The three
// characters "abc" write four bytes as REG_SZ and three as REG_BINARY.
void copyValue(DWORD type, const std::string& data, LPBYTE out) {
    std::memcpy(out, data.data(), data.size());
    if (isStringType(type)) out[data.size()] = 0;
}

// The part every call on an existing key shares: resolve the handle, open its registry
// file (or join the thread's transaction on it) and make sure the key is still there.
class KeyCall {
public:
    // The first failure stays in result_ and the later steps are skipped. Callers must test
    // result() before using db(): after an unknown handle db_ is still null.
    KeyCall(HKEY key, Mode mode) {
        if (!RegistryHandles::instance().find(key, &key_)) {
            result_ = code(ERROR_INVALID_HANDLE);
            return;
        }
        // Work on the same file has to go through the thread's own transaction, since a second
        // connection would not see changes that are not committed yet.
        db_ = RegistryTransaction::joined(key_.file);
        if (db_ != nullptr) {
            // SQLite can roll a transaction back by itself after some failures. Without this test
            // the next statement would run outside any transaction and be committed on its own.
            if (!db_->transactionOpen()) result_ = db_->lostTransaction();
        } else {
            // The database object lives inside the KeyCall, so returning early without commit()
            // destroys it and rolls its work back.
            own_.emplace(key_.file);
            db_ = &*own_;
            result_ = db_->open(mode);
        }
        bool exists = false;
        // A handle holds only the key's id, and the key may have been deleted through another
        // handle or process since. Asking inside the transaction keeps the answer true for the
        // rest of the call.
        if (result_ == kOk) result_ = db_->keyExists(key_.id, &exists);
        if (result_ == kOk && !exists) result_ = code(ERROR_KEY_DELETED);
    }

    LONG result() const { return result_; }
    RegistryDatabase& db() { return *db_; }
    const OpenKey& key() const { return key_; }
    // Every bit asked for must be present: a handle opened with KEY_READ (0x20019) has no bit in
    // common with KEY_SET_VALUE (0x0002), so it may not store values.
    bool allows(REGSAM rights) const { return (key_.access & rights) == rights; }
    // Ends a call that succeeded: its own transaction commits; a joined one goes on.
    LONG commit() { return own_ ? own_->commit() : kOk; }

private:
    OpenKey key_;
    std::optional<RegistryDatabase> own_;
    // Points at own_ or at the thread's transaction, which the KeyCall does not own. Because it
    // may point into this very object, a KeyCall must stay where it was built.
    RegistryDatabase* db_ = nullptr;
    LONG result_ = kOk;
};

// Follows `parts` down from `from`; with `create`, makes the missing keys.
LONG walk(RegistryDatabase& db, std::int64_t from, const std::vector<std::string>& parts,
          bool create, std::int64_t* id, bool* created) {
    *id = from;
    for (const std::string& name : parts) {
        // The parent goes in by value and the child comes back through the same variable, so each
        // turn moves one level down. With only A present, "A\B" finds A first, then misses B and,
        // with `create`, inserts it under A.
        LONG result = db.findChild(*id, name, id);
        // findChild() leaves *id alone when nothing is found, so it still names the parent for
        // createChild(). Any other failure ends the walk rather than being answered by an insert.
        if (result == code(ERROR_FILE_NOT_FOUND) && create) {
            result = db.createChild(*id, name, id);
            *created = true;
        }
        // *id is then the deepest key reached, not the one asked for, so it has no use to the
        // caller.
        if (result != kOk) return result;
    }
    return kOk;
}

LSTATUS openOrCreate(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result, bool create,
                     LPDWORD disposition) {
    if (result == nullptr) return code(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::vector<std::string> parts;
    // The path is checked before the KeyCall exists, so a malformed one never opens the registry
    // file.
    if (!splitKeyPath(subKey, &parts)) return code(ERROR_INVALID_PARAMETER);
    KeyCall call(key, create ? Mode::Write : Mode::Read);
    if (call.result() != kOk) return call.result();
    // This test comes before the walk, so a path with at least one name needs the right even when
    // every key on it already exists. An empty path creates nothing and needs no right.
    if (create && !parts.empty() && !call.allows(KEY_CREATE_SUB_KEY)) {
        return code(ERROR_ACCESS_DENIED);
    }
    std::int64_t id = 0;
    bool created = false;
    LONG status = walk(call.db(), call.key().id, parts, create, &id, &created);
    // The commit comes before the handle is issued, so a failed commit leaves the caller with a
    // null handle rather than one for a key that was rolled back. In a joined call commit() does
    // nothing and the thread's transaction decides later.
    if (status == kOk) status = call.commit();
    if (status != kOk) return status;
    *result = RegistryHandles::instance().add({call.key().file, id, access});
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return kOk;
}

// Finds the key that `subKey` names below `key` inside an open write call.
LONG findTarget(KeyCall& call, LPCSTR subKey, std::int64_t* id) {
    std::vector<std::string> parts;
    if (!splitKeyPath(subKey, &parts)) return code(ERROR_INVALID_PARAMETER);
    bool created = false;
    // With `create` false nothing can be made and `created` merely fills the parameter. An empty
    // subKey gives the id of the call's own key.
    return walk(call.db(), call.key().id, parts, false, id, &created);
}

LSTATUS queryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD size) {
    if ((data != nullptr && size == nullptr) || !validValueName(valueName)) {
        return code(ERROR_INVALID_PARAMETER);
    }
    KeyCall call(key, Mode::Read);
    if (call.result() != kOk) return call.result();
    if (!call.allows(KEY_QUERY_VALUE)) return code(ERROR_ACCESS_DENIED);
    DWORD storedType = REG_NONE;
    std::string stored;
    // Nothing is changed here, so there is no commit; the end of the KeyCall closes a transaction
    // of its own.
    const LONG result =
        call.db().getValue(call.key().id, valueNameOf(valueName), &storedType, &stored);
    if (result != kOk) return result;
    if (type != nullptr) *type = storedType;
    const DWORD needed = neededSize(storedType, stored);
    // *size is the capacity up to this point and must be compared before it is overwritten below.
    // A REG_SZ "abc" needs 4: with a capacity of 3 the buffer stays untouched, *size becomes 4 and
    // the result is ERROR_MORE_DATA. Without a buffer the result is success and *size is 4.
    const bool fits = data == nullptr || *size >= needed;
    if (data != nullptr && fits) copyValue(storedType, stored, data);
    if (size != nullptr) *size = needed;
    return fits ? kOk : code(ERROR_MORE_DATA);
}

LSTATUS setValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD size) {
    if ((data == nullptr && size != 0) || !validValueName(valueName)) {
        return code(ERROR_INVALID_PARAMETER);
    }
    std::string bytes;
    if (data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), size);
    // Five bytes "ab", zero, "cd" are stored as "ab". When the caller's bytes hold no zero, the
    // terminator that std::string keeps behind its data stops strlen and all of them are stored.
    if (isStringType(type)) bytes.resize(std::strlen(bytes.c_str()));
    KeyCall call(key, Mode::Write);
    if (call.result() != kOk) return call.result();
    if (!call.allows(KEY_SET_VALUE)) return code(ERROR_ACCESS_DENIED);
    const LONG result = call.db().setValue(call.key().id, valueNameOf(valueName), type, bytes);
    // A failed store skips the commit, so a transaction of the call's own is rolled back.
    return result != kOk ? result : call.commit();
}

// Copies an enumerated name into a caller's buffer of *size characters.
LONG copyName(const std::string& name, LPSTR out, LPDWORD size) {
    // The capacity counts the terminator and the length reported back does not: "abc" needs *size
    // to be at least 4 and leaves it at 3. When it is too small, both buffer and size stay as they
    // were.
    if (name.size() + 1 > *size) return code(ERROR_MORE_DATA);
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return kOk;
}

LSTATUS enumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPSTR keyClass,
                LPDWORD classSize, FILETIME* lastWrite) {
    if (name == nullptr || nameSize == nullptr) return code(ERROR_INVALID_PARAMETER);
    KeyCall call(key, Mode::Read);
    if (call.result() != kOk) return call.result();
    if (!call.allows(KEY_ENUMERATE_SUB_KEYS)) return code(ERROR_ACCESS_DENIED);
    std::string found;
    // The index is looked up afresh in each call. If a caller deletes the subkey at index 0, the
    // one that was at 1 moves to 0, so a loop that deletes as it goes must not advance its index.
    const LONG result = call.db().childNameAt(call.key().id, index, &found);
    if (result != kOk) return result;
    const LONG copied = copyName(found, name, nameSize);
    if (copied != kOk) return copied;
    // The class buffer is written only when its stated capacity has room for the terminator.
    if (keyClass != nullptr && classSize != nullptr && *classSize > 0) keyClass[0] = '\0';
    if (classSize != nullptr) *classSize = 0;
    if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
    return kOk;
}

LSTATUS enumValue(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD type, LPBYTE data,
                  LPDWORD dataSize) {
    if (name == nullptr || nameSize == nullptr || (data != nullptr && dataSize == nullptr)) {
        return code(ERROR_INVALID_PARAMETER);
    }
    KeyCall call(key, Mode::Read);
    if (call.result() != kOk) return call.result();
    if (!call.allows(KEY_QUERY_VALUE)) return code(ERROR_ACCESS_DENIED);
    std::string found;
    std::string stored;
    DWORD storedType = REG_NONE;
    LONG result = call.db().valueAt(call.key().id, index, &found, &storedType, &stored);
    if (result == kOk) result = copyName(found, name, nameSize);
    if (result != kOk) return result;
    if (type != nullptr) *type = storedType;
    // From here *nameSize is the name's length, no longer the capacity. A caller that retries with
    // a larger data buffer has to set it again.
    const DWORD needed = neededSize(storedType, stored);
    const bool fits = data == nullptr || *dataSize >= needed;
    if (data != nullptr && fits) copyValue(storedType, stored, data);
    if (dataSize != nullptr) *dataSize = needed;
    return fits ? kOk : code(ERROR_MORE_DATA);
}

LSTATUS deleteValue(HKEY key, LPCSTR valueName) {
    if (!validValueName(valueName)) return code(ERROR_INVALID_PARAMETER);
    KeyCall call(key, Mode::Write);
    if (call.result() != kOk) return call.result();
    if (!call.allows(KEY_SET_VALUE)) return code(ERROR_ACCESS_DENIED);
    const LONG result = call.db().deleteValue(call.key().id, valueNameOf(valueName));
    return result != kOk ? result : call.commit();
}

LSTATUS deleteKey(HKEY key, LPCSTR subKey) {
    // Null is refused here, although deleteTree() accepts it; an empty string names the key of the
    // handle itself.
    if (subKey == nullptr) return code(ERROR_INVALID_PARAMETER);
    KeyCall call(key, Mode::Write);
    if (call.result() != kOk) return call.result();
    std::int64_t target = 0;
    bool children = false;
    LONG result = findTarget(call, subKey, &target);
    if (result == kOk && RegistryDatabase::isRoot(target)) result = code(ERROR_ACCESS_DENIED);
    // Each step runs only while the ones before it succeeded. Subkeys have to be ruled out before
    // the delete, because deleteKey() removes one row and would leave them without a parent.
    if (result == kOk) result = call.db().hasChildren(target, &children);
    if (result == kOk && children) result = code(ERROR_ACCESS_DENIED);
    if (result == kOk) result = call.db().deleteKey(target);
    return result != kOk ? result : call.commit();
}

LSTATUS deleteTree(HKEY key, LPCSTR subKey) {
    KeyCall call(key, Mode::Write);
    if (call.result() != kOk) return call.result();
    // An empty string counts as null here, unlike in deleteKey(): the key itself stays, so a root
    // may be emptied this way.
    const bool keepTarget = subKey == nullptr || subKey[0] == '\0';
    std::int64_t target = 0;
    LONG result = findTarget(call, subKey, &target);
    if (result == kOk && !keepTarget && RegistryDatabase::isRoot(target)) {
        result = code(ERROR_ACCESS_DENIED);
    }
    // This takes the target's own values along with everything beneath it. With `keepTarget` the
    // bare key remains, still valid for open handles; otherwise the next step removes its row.
    if (result == kOk) result = call.db().deleteBelow(target);
    if (result == kOk && !keepTarget) result = call.db().deleteKey(target);
    return result != kOk ? result : call.commit();
}

}  // namespace

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                        DWORD /*options*/, REGSAM access, const SECURITY_ATTRIBUTES* /*security*/,
                        PHKEY result, LPDWORD disposition) {
    // Argument checks and storage both run between this pair, so every outcome passes through
    // EndRegistryCall().
    BeginRegistryCall();
    return EndRegistryCall(openOrCreate(key, subKey, access, result, true, disposition));
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    // Delegating to the full call means the begin and end steps run once, not twice.
    return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, result, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
    BeginRegistryCall();
    return EndRegistryCall(openOrCreate(key, subKey, access, result, false, nullptr));
}

LSTATUS RegCloseKey(HKEY key) {
    // Closing touches no file; it keeps the reason of the call before it, so that code
    // that closes its key before reporting a failure can still say why.
    if (RegistryHandles::instance().remove(key)) return kOk;
    BeginRegistryCall();
    return EndRegistryCall(code(ERROR_INVALID_HANDLE));
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD size) {
    BeginRegistryCall();
    return EndRegistryCall(setValue(key, valueName, type, data, size));
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                         LPBYTE data, LPDWORD size) {
    BeginRegistryCall();
    return EndRegistryCall(queryValue(key, valueName, type, data, size));
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPSTR keyClass, LPDWORD classSize, FILETIME* lastWrite) {
    BeginRegistryCall();
    return EndRegistryCall(enumKey(key, index, name, nameSize, keyClass, classSize, lastWrite));
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    BeginRegistryCall();
    return EndRegistryCall(enumValue(key, index, name, nameSize, type, data, dataSize));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
    BeginRegistryCall();
    return EndRegistryCall(deleteValue(key, valueName));
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    BeginRegistryCall();
    return EndRegistryCall(deleteKey(key, subKey));
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    BeginRegistryCall();
    return EndRegistryCall(deleteTree(key, subKey));
}
