// Input layout (FuzzInput, little-endian): ops until the input ends, at most
// kMaxOps, an op byte (modulo 14) each. Calls go to the current one of two
// store objects.
//
//   0  Open                 file, u8 mode (0: 0, 1: 2, 2: u32 from the input, else 1)
//   1  Close
//   2  HasAttribute         text key, u8 (bit 0: no result pointer)
//   3  AddAttribute         text key, text display name, u8 type (0: 4, 1: 5,
//                           2: u32 from the input, else 4 or 5 by bit 7), u32 flags
//   4  SetAttributeValues   text item, u8 count (modulo 6), u8 shape (bit 0: no
//                           key array, bit 1: no value array), count x (text key,
//                           value), u8 flags (0: 0, 1: u32 from the input, else 1)
//   5  GetAttributeValues   text item, u8 count (modulo 6), u8 shape (bit 0: no
//                           key array, bit 1: no value array, bit 2: the last value
//                           pointer null), count x text key
//   6  GetItemCount         u8 (bit 0: no count pointer)
//   7  GetItemKey           u8 index, u8 capacity, u8 shape (bit 0: no buffer,
//                           bit 1: no size pointer)
//   8  DeleteItem           text item
//   9  GetAttributeInfo     text key, u8 capacity, u8 shape (bit 0: no buffer,
//                           bit 1: no size pointer, bit 2: no type pointer)
//   10 switch to the other store object
//   11 release the current object (open or not) and make a new one
//   12 damage a file no object has open: file, u32 offset, u8 shape (bit 0:
//      truncate it there), u8 n, n bytes written at the offset
//   13 Open the file the other object has open (or "a.qdb")
//
//   text   u8 c: c < 12 a word of kWords, 12 null, 13 "", else the next c - 14 bytes
//   file   u8 (modulo 7): "a.qdb", "b.qdb", "a.qdb-wal", "missing/c.qdb", a name
//          made of a text (no '/', '-' or NUL), null, ""
//   value  u8 tag (0: VT_R8, 1: VT_DATE, 2: VT_EMPTY, 3: VT_I4, else u16 from the
//          input), u8 payload (below 8: kPayloads, else u64 from the input)
//   index  u8 c: below 128 c modulo 8, 255 a u32 from the input, else c
//   capacity u8 c: 200 exactly the bytes needed, 201 one less, else c
#include "tests/fuzz/MetadataStoreFuzz.h"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/metastore/MetadataStore.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzWorkspace.h"

namespace kadrelfuzz {

namespace {

constexpr const char* kTarget = "metastore";
constexpr std::size_t kMaxOps = 256;
constexpr std::size_t kMaxNameBytes = 64;

const std::array<std::string, 12> kWords = {
    "Tempo",        "Last_Acquire_Date",   "Title", "k", "K", "tempo", "a'b", "x\"; DROP TABLE items; --", "\xff\xfe",
    "\xe6\x97\xa5", std::string(300, 'x'), "Tempo "};

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

const std::array<std::uint64_t, 8> kPayloads = {Bits(120.0),
                                                Bits(-1.0),
                                                Bits(0.0),
                                                Bits(-0.0),
                                                Bits(std::numeric_limits<double>::quiet_NaN()),
                                                Bits(std::numeric_limits<double>::infinity()),
                                                Bits(45000.75),
                                                0xFFFFFFFFFFFFFFFFull};

// A text argument: absent (null) or the bytes of a C string.
using Text = std::optional<std::string>;

Text ReadText(FuzzInput& in) {
    const std::uint8_t c = in.u8();
    if (c < kWords.size()) return kWords[c];
    if (c == 12) return std::nullopt;
    if (c == 13) return std::string();
    std::vector<std::uint8_t> b = in.bytes(c - 14u);
    std::string s(b.begin(), b.end());
    // What the store sees ends at the first NUL.
    return s.substr(0, s.find('\0'));
}

const char* Ptr(const Text& t) { return t ? t->c_str() : nullptr; }
bool Valid(const Text& t) { return t && !t->empty(); }

VARIANT ReadValue(FuzzInput& in) {
    VARIANT v{};
    const std::uint8_t tag = in.u8();
    v.vt = tag == 0 ? VT_R8 : tag == 1 ? VT_DATE : tag == 2 ? VT_EMPTY : tag == 3 ? VT_I4 : in.u16();
    const std::uint8_t payload = in.u8();
    v.payload = payload < kPayloads.size() ? kPayloads[payload] : in.u64();
    return v;
}

VARTYPE TagOfType(std::int32_t type) {
    return type == METASTORE_TYPE_DATE ? VT_DATE : type == METASTORE_TYPE_DOUBLE ? VT_R8 : VT_EMPTY;
}

struct Stored {
    VARTYPE vt;
    std::uint64_t payload;
};

struct Attribute {
    std::string displayName;
    std::int32_t type;
};

// What one database file holds, as far as the calls made so far say. Unknown
// once the file has been damaged: then no result is checked against it.
struct FileModel {
    bool known = true;
    std::map<std::string, Attribute> attributes;
    std::map<std::string, std::map<std::string, Stored>> items;  // only items with values
};

struct Connection {
    IMetadataStore* store = nullptr;  // one reference
    std::optional<std::string> file;  // the file it has open
};

class StoreRun {
public:
    explicit StoreRun(std::string folder) : folder_(std::move(folder)) {
        for (Connection& c : connections_) c.store = NewStore();
    }
    ~StoreRun() {
        for (Connection& c : connections_) c.store->Release();
    }
    StoreRun(const StoreRun&) = delete;
    StoreRun& operator=(const StoreRun&) = delete;

    void Step(FuzzInput& in) {
        switch (in.u8() % 14) {
            case 0: Open(ReadFile(in), ReadMode(in)); break;
            case 1: Close(); break;
            case 2: HasAttribute(in); break;
            case 3: AddAttribute(in); break;
            case 4: SetValues(in); break;
            case 5: GetValues(in); break;
            case 6: ItemCount(in); break;
            case 7: ItemKey(in); break;
            case 8: DeleteItem(in); break;
            case 9: AttributeInfo(in); break;
            case 10: active_ = 1 - active_; break;
            case 11: Renew(); break;
            case 12: Damage(in); break;
            case 13: Open(Other().file.value_or("a.qdb"), 1); break;
        }
    }

private:
    static IMetadataStore* NewStore() {
        void* out = nullptr;
        if (CreateMetadataStore(nullptr, IID_IMetadataStore, &out) != S_OK || out == nullptr)
            violation(kTarget, "CreateMetadataStore failed");
        return static_cast<IMetadataStore*>(out);
    }

    Connection& Current() { return connections_[active_]; }
    Connection& Other() { return connections_[1 - active_]; }
    // The model of the current object's file when it is open and known.
    FileModel* Known() {
        if (!Current().file) return nullptr;
        FileModel& m = files_[*Current().file];
        return m.known ? &m : nullptr;
    }

    static void Expect(bool holds, const std::string& what) {
        if (!holds) violation(kTarget, what);
    }

    // Every call: a closed object answers METASTORE_E_NOT_OPEN; the last-error
    // text is empty exactly after a success.
    std::int32_t Checked(const char* call, std::int32_t result, bool needsOpen = true) {
        const std::string name(call);
        trace("[" + std::to_string(active_) + "] " + name + " -> " + std::to_string(result));
        if (needsOpen && !Current().file)
            Expect(result == METASTORE_E_NOT_OPEN, name + " on a closed store gave " + std::to_string(result));
        const char* message = MetadataStoreLastError(Current().store);
        Expect(message != nullptr, name + ": no last-error text");
        const bool success = result == 0 || result == METASTORE_CREATED || result == METASTORE_SCHEMA_UPGRADED;
        Expect(success == (message[0] == '\0'),
               name + " gave " + std::to_string(result) + " with the last error \"" + message + "\"");
        return result;
    }
    void ExpectResult(const char* call, std::int32_t result, std::int32_t expected) {
        Expect(result == expected,
               std::string(call) + " gave " + std::to_string(result) + ", not " + std::to_string(expected));
    }

    std::optional<std::string> ReadFile(FuzzInput& in) {
        switch (in.u8() % 7) {
            case 0: return std::string("a.qdb");
            case 1: return std::string("b.qdb");
            case 2: return std::string("a.qdb-wal");
            case 3: return std::string("missing/c.qdb");
            case 4: {
                std::string name = ReadText(in).value_or("").substr(0, kMaxNameBytes);
                for (char& ch : name)
                    if (ch == '/' || ch == '-') ch = '_';
                if (name.empty() || name == "." || name == "..") name = "d.qdb";
                return name;
            }
            case 5: return std::nullopt;
            default: return std::string();
        }
    }
    static std::int32_t ReadMode(FuzzInput& in) {
        const std::uint8_t m = in.u8();
        if (m == 0) return 0;
        if (m == 1) return 2;
        if (m == 2) return static_cast<std::int32_t>(in.u32());
        return 1;
    }

    void Open(const std::optional<std::string>& file, std::int32_t mode) {
        const std::string path = file ? (file->empty() ? std::string() : folder_ + "/" + *file) : std::string();
        const bool exists = file && !file->empty() && std::filesystem::exists(path);
        const std::int32_t result = Checked("Open", Current().store->Open(file ? path.c_str() : nullptr, mode), false);
        if (!file || file->empty() || mode != 1) {
            ExpectResult("Open with a bad argument", result, METASTORE_E_INVALID_ARGUMENT);
            return;  // the database that was open stays open
        }
        Current().file.reset();
        // A database kept in another one's log file spoils both.
        if (DatabaseOf(*file) != *file) {
            files_[DatabaseOf(*file)].known = false;
            files_[*file].known = false;
        }
        const bool inMissingFolder = file->find('/') != std::string::npos;
        if (inMissingFolder) ExpectResult("Open in a missing folder", result, METASTORE_E_CANT_OPEN);
        const bool opened = result == 0 || result == METASTORE_CREATED || result == METASTORE_SCHEMA_UPGRADED;
        auto model = files_.find(*file);
        const bool known = model != files_.end() && model->second.known;
        if (!exists && !inMissingFolder) ExpectResult("Open of a new file", result, METASTORE_CREATED);
        if (exists && known) ExpectResult("Open of an existing database", result, 0);
        if (!opened) return;
        if (result == METASTORE_CREATED) {
            Expect(!exists || !known || (model->second.attributes.empty() && model->second.items.empty()),
                   "Open made a new database over one that held data");
            const bool spoilt = model != files_.end() && !model->second.known && DatabaseOf(*file) != *file;
            files_[*file] = FileModel{};
            files_[*file].known = !spoilt;
        } else if (model == files_.end()) {
            files_[*file].known = false;
        }
        Current().file = *file;
    }

    // The database a file belongs to: itself, or the one whose log it is.
    static std::string DatabaseOf(const std::string& file) {
        const std::string log = "-wal";
        if (file.size() > log.size() && file.compare(file.size() - log.size(), log.size(), log) == 0)
            return file.substr(0, file.size() - log.size());
        return file;
    }

    void Close() {
        ExpectResult("Close", Checked("Close", Current().store->Close(), false), 0);
        Current().file.reset();
    }

    void Renew() {
        Current().store->Release();
        Current().store = NewStore();
        Current().file.reset();
    }

    void HasAttribute(FuzzInput& in) {
        const Text key = ReadText(in);
        const bool noResult = (in.u8() & 1) != 0;
        std::int32_t found = -7;
        const std::int32_t result =
            Checked("HasAttribute", Current().store->HasAttribute(Ptr(key), noResult ? nullptr : &found));
        FileModel* m = Known();
        if (!Current().file) return;
        if (!Valid(key) || noResult) return ExpectResult("HasAttribute with a bad argument", result, 2);
        if (m == nullptr) return;
        ExpectResult("HasAttribute", result, 0);
        Expect(found == (m->attributes.count(*key) != 0 ? 1 : 0), "HasAttribute answered " + std::to_string(found));
    }

    void AddAttribute(FuzzInput& in) {
        const Text key = ReadText(in);
        const Text display = ReadText(in);
        const std::uint8_t t = in.u8();
        std::int32_t type = t == 0 ? METASTORE_TYPE_DATE : t == 1 ? METASTORE_TYPE_DOUBLE : 0;
        if (t == 2) type = static_cast<std::int32_t>(in.u32());
        if (t > 2) type = (t & 0x80) != 0 ? METASTORE_TYPE_DATE : METASTORE_TYPE_DOUBLE;
        const auto flags = static_cast<std::int32_t>(in.u32());
        const std::int32_t result =
            Checked("AddAttribute", Current().store->AddAttribute(Ptr(key), Ptr(display), type, flags));
        FileModel* m = Known();
        if (!Current().file) return;
        if (!Valid(key) || !display || TagOfType(type) == VT_EMPTY)
            return ExpectResult("AddAttribute with a bad argument", result, 2);
        if (m == nullptr) return;
        const auto existing = m->attributes.find(*key);
        if (existing == m->attributes.end()) {
            ExpectResult("AddAttribute of a new attribute", result, 0);
            m->attributes[*key] = Attribute{*display, type};
        } else {
            ExpectResult("AddAttribute of an existing attribute", result,
                         existing->second.type == type ? 0 : METASTORE_E_TYPE_MISMATCH);
        }
    }

    // What SetAttributeValues must answer for valid arguments: the failure of
    // the first value that does not fit its attribute, else success.
    static std::int32_t ExpectedSet(const FileModel& m, const std::vector<Text>& keys,
                                    const std::vector<VARIANT>& values) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto a = m.attributes.find(*keys[i]);
            if (a == m.attributes.end()) return METASTORE_E_UNKNOWN_ATTRIBUTE;
            if (values[i].vt != TagOfType(a->second.type)) return METASTORE_E_TYPE_MISMATCH;
        }
        return 0;
    }

    void SetValues(FuzzInput& in) {
        const Text item = ReadText(in);
        const std::size_t count = in.u8() % 6;
        const std::uint8_t shape = in.u8();
        std::vector<Text> keys;
        std::vector<VARIANT> values;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back(ReadText(in));
            values.push_back(ReadValue(in));
        }
        const std::uint8_t f = in.u8();
        const std::int32_t flags = f == 0 ? 0 : f == 1 ? static_cast<std::int32_t>(in.u32()) : 1;
        std::vector<const char*> pointers;
        for (const Text& k : keys) pointers.push_back(Ptr(k));
        const bool noKeys = (shape & 1) != 0, noValues = (shape & 2) != 0;
        // Empty arrays still get a real address, so only the shape bits make them null.
        std::vector<VARIANT> valueSpace = values;
        valueSpace.push_back(VARIANT{});
        pointers.push_back(nullptr);
        const std::int32_t result = Checked(
            "SetAttributeValues", Current().store->SetAttributeValues(Ptr(item), static_cast<std::uint32_t>(count),
                                                                      noKeys ? nullptr : pointers.data(),
                                                                      noValues ? nullptr : valueSpace.data(), flags));
        FileModel* m = Known();
        if (!Current().file) return;
        bool valid = Valid(item) && (flags == 0 || flags == 1);
        if (count > 0) {
            valid = valid && !noKeys && !noValues;
            for (const Text& k : keys) valid = valid && Valid(k);
        }
        if (!valid) return ExpectResult("SetAttributeValues with a bad argument", result, 2);
        if (m == nullptr) return;
        ExpectResult("SetAttributeValues", result, count == 0 ? 0 : ExpectedSet(*m, keys, values));
        if (result != 0 || count == 0) return;
        auto& stored = m->items[*item];
        for (std::size_t i = 0; i < count; ++i) {
            const Stored value{values[i].vt, values[i].payload};
            if (flags == 1) {
                stored[*keys[i]] = value;
            } else {
                stored.emplace(*keys[i], value);
            }
        }
    }

    void GetValues(FuzzInput& in) {
        const Text item = ReadText(in);
        const std::size_t count = in.u8() % 6;
        const std::uint8_t shape = in.u8();
        std::vector<Text> keys;
        for (std::size_t i = 0; i < count; ++i) keys.push_back(ReadText(in));
        std::vector<const char*> pointers;
        for (const Text& k : keys) pointers.push_back(Ptr(k));
        pointers.push_back(nullptr);
        // Each place starts with a marker that a failed call must leave alone.
        std::vector<VARIANT> places(count + 1);
        std::vector<VARIANT*> placePointers;
        for (VARIANT& v : places) {
            v.vt = 0x7777;
            v.payload = 0x5A5A5A5A5A5A5A5Aull;
            placePointers.push_back(&v);
        }
        const bool lastNull = (shape & 4) != 0 && count > 0;
        if (lastNull) placePointers[count - 1] = nullptr;
        const bool noKeys = (shape & 1) != 0, noValues = (shape & 2) != 0;
        const std::int32_t result = Checked(
            "GetAttributeValues", Current().store->GetAttributeValues(Ptr(item), static_cast<std::uint32_t>(count),
                                                                      noKeys ? nullptr : pointers.data(),
                                                                      noValues ? nullptr : placePointers.data()));
        FileModel* m = Known();
        if (result != 0) {
            for (const VARIANT& v : places)
                Expect(v.vt == 0x7777 && v.payload == 0x5A5A5A5A5A5A5A5Aull, "a failed read wrote a value");
        }
        if (!Current().file) return;
        bool valid = Valid(item);
        if (count > 0) {
            valid = valid && !noKeys && !noValues && !lastNull;
            for (const Text& k : keys) valid = valid && Valid(k);
        }
        if (!valid) return ExpectResult("GetAttributeValues with a bad argument", result, 2);
        if (m == nullptr) return;
        ExpectResult("GetAttributeValues", result, 0);
        const auto found = m->items.find(*item);
        for (std::size_t i = 0; i < count; ++i) {
            Stored want{VT_EMPTY, 0};
            if (found != m->items.end()) {
                const auto v = found->second.find(*keys[i]);
                if (v != found->second.end()) want = v->second;
            }
            Expect(places[i].vt == want.vt && places[i].payload == want.payload,
                   "GetAttributeValues read tag " + std::to_string(places[i].vt) + " payload " +
                       std::to_string(places[i].payload) + " for \"" + *keys[i] + "\", not tag " +
                       std::to_string(want.vt) + " payload " + std::to_string(want.payload));
        }
        Expect(places[count].vt == 0x7777, "GetAttributeValues wrote past the values asked for");
    }

    void ItemCount(FuzzInput& in) {
        const bool noPointer = (in.u8() & 1) != 0;
        std::uint32_t count = 0xDEADu;
        const std::int32_t result =
            Checked("GetItemCount", Current().store->GetItemCount(noPointer ? nullptr : &count));
        FileModel* m = Known();
        if (!Current().file) return;
        if (noPointer) return ExpectResult("GetItemCount without a pointer", result, 2);
        if (m == nullptr) return;
        ExpectResult("GetItemCount", result, 0);
        Expect(count == m->items.size(),
               "GetItemCount counted " + std::to_string(count) + ", not " + std::to_string(m->items.size()));
    }

    static std::uint32_t Capacity(std::uint8_t c, std::optional<std::size_t> needed) {
        if (needed && c == 200) return static_cast<std::uint32_t>(*needed);
        if (needed && c == 201) return static_cast<std::uint32_t>(*needed - 1);
        return c;
    }

    // Checks a text copied out into a caller's buffer of `capacity` bytes.
    void ExpectCopied(const char* call, std::int32_t result, const std::string& text, const char* buffer,
                      std::uint32_t capacity, std::uint32_t size) {
        const auto needed = static_cast<std::uint32_t>(text.size() + 1);
        Expect(size == needed, std::string(call) + " reported " + std::to_string(size) + " bytes needed, not " +
                                   std::to_string(needed));
        if (buffer == nullptr || capacity < needed) return ExpectResult(call, result, METASTORE_E_BUFFER_TOO_SMALL);
        ExpectResult(call, result, 0);
        Expect(std::memcmp(buffer, text.c_str(), needed) == 0, std::string(call) + " copied other text");
    }

    void ItemKey(FuzzInput& in) {
        const std::uint8_t i = in.u8();
        const std::uint32_t index = i < 128 ? i % 8u : i == 255 ? in.u32() : i;
        const std::uint8_t capacityChoice = in.u8();
        const std::uint8_t shape = in.u8();
        FileModel* m = Known();
        std::optional<std::string> key;
        if (m != nullptr && index < m->items.size()) key = std::next(m->items.begin(), index)->first;
        const std::uint32_t capacity =
            Capacity(capacityChoice, key ? std::optional<std::size_t>(key->size() + 1) : std::nullopt);
        // Exactly `capacity` bytes, so a write past them is caught.
        std::unique_ptr<char[]> buffer((shape & 1) != 0 ? nullptr : new char[capacity]);
        std::uint32_t size = capacity;
        const std::int32_t result =
            Checked("GetItemKey", Current().store->GetItemKey(index, buffer.get(), (shape & 2) != 0 ? nullptr : &size));
        if (!Current().file) return;
        if ((shape & 2) != 0) return ExpectResult("GetItemKey without a size", result, 2);
        if (m == nullptr) return;
        if (!key) return ExpectResult("GetItemKey past the last item", result, METASTORE_E_NOT_FOUND);
        ExpectCopied("GetItemKey", result, *key, buffer.get(), capacity, size);
    }

    void DeleteItem(FuzzInput& in) {
        const Text item = ReadText(in);
        const std::int32_t result = Checked("DeleteItem", Current().store->DeleteItem(Ptr(item)));
        FileModel* m = Known();
        if (!Current().file) return;
        if (!Valid(item)) return ExpectResult("DeleteItem with a bad argument", result, 2);
        if (m == nullptr) return;
        const bool had = m->items.erase(*item) != 0;
        ExpectResult("DeleteItem", result, had ? 0 : METASTORE_E_NOT_FOUND);
    }

    void AttributeInfo(FuzzInput& in) {
        const Text key = ReadText(in);
        const std::uint8_t capacityChoice = in.u8();
        const std::uint8_t shape = in.u8();
        FileModel* m = Known();
        const Attribute* attribute = nullptr;
        if (m != nullptr && Valid(key)) {
            const auto a = m->attributes.find(*key);
            if (a != m->attributes.end()) attribute = &a->second;
        }
        const std::uint32_t capacity = Capacity(
            capacityChoice,
            attribute != nullptr ? std::optional<std::size_t>(attribute->displayName.size() + 1) : std::nullopt);
        std::unique_ptr<char[]> buffer((shape & 1) != 0 ? nullptr : new char[capacity]);
        std::uint32_t size = capacity;
        std::int32_t type = -7;
        const std::int32_t result =
            Checked("GetAttributeInfo",
                    Current().store->GetAttributeInfo(Ptr(key), buffer.get(), (shape & 2) != 0 ? nullptr : &size,
                                                      (shape & 4) != 0 ? nullptr : &type));
        if (!Current().file) return;
        if (!Valid(key) || (shape & 2) != 0) return ExpectResult("GetAttributeInfo with a bad argument", result, 2);
        if (m == nullptr) return;
        if (attribute == nullptr)
            return ExpectResult("GetAttributeInfo of an unknown attribute", result, METASTORE_E_UNKNOWN_ATTRIBUTE);
        if (result == 0 && (shape & 4) == 0) Expect(type == attribute->type, "GetAttributeInfo gave another type code");
        ExpectCopied("GetAttributeInfo", result, attribute->displayName, buffer.get(), capacity, size);
    }

    // Overwrites or cuts a file that no object has open, as a crash or another
    // program might; what it then holds is unknown.
    void Damage(FuzzInput& in) {
        const std::optional<std::string> file = ReadFile(in);
        const std::uint32_t offset = in.u32() % (1u << 20);
        const std::uint8_t shape = in.u8();
        const std::vector<std::uint8_t> bytes = in.bytes(in.u8());
        if (!file || file->empty() || file->find('/') != std::string::npos) return;
        const std::string database = DatabaseOf(*file);
        for (const Connection& c : connections_)
            if (c.file && (*c.file == database || *c.file == *file)) return;
        const std::string path = folder_ + "/" + *file;
        std::error_code ignored;
        if ((shape & 1) != 0 && std::filesystem::exists(path)) std::filesystem::resize_file(path, offset, ignored);
        {
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            if (!out) out.open(path, std::ios::out | std::ios::binary);
            out.seekp(offset);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        files_[database].known = false;
        files_[*file].known = false;
    }

    std::string folder_;
    std::array<Connection, 2> connections_;
    std::size_t active_ = 0;
    std::map<std::string, FileModel> files_;
};

}  // namespace

int fuzzMetadataStore(const std::uint8_t* data, std::size_t size) {
    const std::string folder = freshFolder("metastore");
    FuzzInput in(data, size);
    {
        StoreRun run(folder);
        for (std::size_t op = 0; op < kMaxOps && !in.empty(); ++op) run.Step(in);
    }
    return 0;
}

namespace {

FuzzScript& Word(FuzzScript& s, std::uint8_t word) { return s.u8(word); }

FuzzScript& Bytes(FuzzScript& s, const std::string& text) {
    return s.u8(static_cast<std::uint8_t>(text.size() + 14)).text(text);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> metadataStoreSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    {
        // The commit's sequence: open, add both attributes, store a tempo and a
        // date, read them back, list the key, through both objects.
        FuzzScript s;
        s.u8(0).u8(0).u8(3);  // Open a.qdb
        s.u8(3);
        Word(s, 0);
        Word(s, 0);
        s.u8(1).u32(0);  // AddAttribute Tempo, double
        s.u8(3);
        Word(s, 1);
        Word(s, 1);
        s.u8(0).u32(0);  // AddAttribute Last_Acquire_Date, date
        s.u8(2);
        Word(s, 0);
        s.u8(0);  // HasAttribute Tempo
        s.u8(4);
        Bytes(s, "/music/a.flac");
        s.u8(2).u8(0);
        Word(s, 0);
        s.u8(0).u8(0);  // Tempo = 120.0
        Word(s, 1);
        s.u8(1).u8(6);  // date
        s.u8(2);        // flags 1
        s.u8(5);
        Bytes(s, "/music/a.flac");
        s.u8(3).u8(0);
        Word(s, 0);
        Word(s, 1);
        Word(s, 2);
        s.u8(6).u8(0);                // GetItemCount
        s.u8(7).u8(0).u8(200).u8(0);  // GetItemKey 0, exact buffer
        s.u8(7).u8(0).u8(201).u8(0);  // one byte short
        s.u8(9);
        Word(s, 0);
        s.u8(3).u8(0);    // GetAttributeInfo, small buffer
        s.u8(10).u8(13);  // the other object opens a.qdb
        s.u8(4);
        Bytes(s, "/music/b.mp3");
        s.u8(1).u8(0);
        Word(s, 0);
        s.u8(0).u8(1).u8(0);
        s.u8(10).u8(7).u8(1).u8(200).u8(0);  // first object sees the second key
        s.u8(8);
        Bytes(s, "/music/a.flac");  // DeleteItem
        s.u8(8);
        Bytes(s, "/music/a.flac");  // and again: not found
        seeds.push_back(s.bytes());
    }
    {
        // Bad arguments, a closed store, a wrong type, a missing folder.
        FuzzScript s;
        s.u8(2);
        Word(s, 0);
        s.u8(0);              // HasAttribute while closed
        s.u8(0).u8(3).u8(3);  // Open missing/c.qdb
        s.u8(0).u8(5).u8(3);  // Open null
        s.u8(0).u8(1).u8(0);  // Open b.qdb, mode 0
        s.u8(0).u8(1).u8(3);  // Open b.qdb
        s.u8(3);
        Word(s, 0);
        s.u8(12).u8(1).u32(0);  // no display name
        s.u8(3);
        Word(s, 0);
        Word(s, 0);
        s.u8(1).u32(7);
        s.u8(3);
        Word(s, 0);
        Word(s, 0);
        s.u8(0).u32(0);  // exists with another type
        s.u8(4);
        Word(s, 13);
        s.u8(1).u8(0);
        Word(s, 0);
        s.u8(0).u8(0).u8(2);  // empty item
        s.u8(4);
        Word(s, 3);
        s.u8(1).u8(0);
        Word(s, 0);
        s.u8(1).u8(0).u8(2);  // tag mismatch
        s.u8(4);
        Word(s, 3);
        s.u8(1).u8(0);
        Word(s, 5);
        s.u8(0).u8(0).u8(2);  // unknown attribute
        s.u8(5);
        Word(s, 3);
        s.u8(2).u8(4);
        Word(s, 0);
        Word(s, 12);  // null value pointer
        s.u8(7).u8(255).u32(0xFFFFFFFFu).u8(0).u8(0);
        s.u8(1).u8(12).u8(1).u32(0).u8(1).u8(255).text(std::string(255, 'Z'));  // damage b.qdb
        s.u8(0).u8(1).u8(3).u8(6).u8(0);                                        // reopen it, count
        seeds.push_back(s.bytes());
    }
    return seeds;
}

}  // namespace kadrelfuzz
