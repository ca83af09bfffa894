// The support library through its shared object, as a plug-in module or host links it.
#include <elf.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "contract/IMetadataStore.h"
#include "contract/Catalogue.h"
#include "contract/NVDiagnostics.h"
#include "contract/NVIntrfc.h"
#include "platform/win/Modules.h"
#include "platform/win/Registry.h"
#include "tests/win/IsolatedHome.h"

namespace {

constexpr const char* kSettings = "SOFTWARE\\Norvik Tech\\Lorvane 2";
constexpr const char* kCategory = "CATEGORY_MetaDataAcquirer";
// {6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}
constexpr CLSID kFilter = {0x6C3E2A10, 0x7F41, 0x4B8D, {0xA2, 0xC5, 0x19, 0xE0, 0xD4, 0xB7, 0xF3, 0x52}};
constexpr CLSID kOther = {0x0000ABCD, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Google Test builds a new fixture object for each test, so every test starts with its own
// IsolatedHome. The tests count on this: several expect a value or a category to be absent before
// they have written anything.
class SupportLibraryTest : public ::testing::Test {
protected:
    IsolatedHome home;
};

// Stores one string, then reads it with capacities on both sides of its size. The text has 10
// characters and the size counts the terminator, so 10 is too small, while 11 just fits.
TEST_F(SupportLibraryTest, StringValuesRoundTripAndAreBounded) {
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", "/music/lib"), NVINTRFC_OK);
    struct Case {
        DWORD capacity;
        tagNVINTRFCRESULT result;
    };
    const Case cases[] = {
        {0, NVINTRFC_BUFFER_TOO_SMALL}, {10, NVINTRFC_BUFFER_TOO_SMALL}, {11, NVINTRFC_OK}, {1024, NVINTRFC_OK}};
    for (const Case& c : cases) {
        // The buffer is larger than the largest capacity and filled with a marker, so a write past
        // the end of the value shows up as a changed byte.
        std::vector<char> buffer(1100, '#');
        // Reset for each case, so the 11 checked below must come from this call, including the
        // calls that fail.
        DWORD size = 0;
        EXPECT_EQ(
            NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", buffer.data(), c.capacity, &size),
            c.result)
            << c.capacity;
        EXPECT_EQ(size, 11u) << c.capacity;
        // A refused read must leave the buffer untouched, so the marker check then starts at byte
        // 0; after a successful read it starts behind the terminator.
        const std::size_t written = c.result == NVINTRFC_OK ? 11 : 0;
        if (written != 0) {
            EXPECT_STREQ(buffer.data(), "/music/lib");
        }
        for (std::size_t i = written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << c.capacity << " at " << i;
    }
    DWORD size = 0;
    // A null buffer with capacity 0 is the way to ask for the size alone: the result is still "too
    // small", but the size is filled in.
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", nullptr, 0, &size),
              NVINTRFC_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 11u);

    // What the library stores is the per-user registry itself.
    HKEY key = nullptr;
    // Opens the key in lower case although it was created in mixed case, so this also checks that
    // key names match without regard to case.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\norvik tech\\lorvane 2", 0, KEY_ALL_ACCESS, &key),
              static_cast<LONG>(ERROR_SUCCESS));
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);
    char buffer[64];
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Number", buffer, sizeof buffer, &size),
              NVINTRFC_WRONG_TYPE);  // there, but not a string

    // A null value name is accepted on writing, and HKEY_CLASSES_ROOT works as a root beside
    // HKEY_CURRENT_USER.
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CLASSES_ROOT, "CLSID\\x", nullptr, "Kadrel"), NVINTRFC_OK);
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CLASSES_ROOT, "CLSID\\x", "", buffer, sizeof buffer, &size),
              NVINTRFC_OK);
    EXPECT_STREQ(buffer, "Kadrel");
}

// Separates a value that is absent, which is an ordinary "not found", from arguments the library
// refuses outright.
TEST_F(SupportLibraryTest, MissingOrRefusedValuesAreFailures) {
    char buffer[64];
    DWORD size = 0;
    // Nothing has been written yet, so here the key itself is missing. After "Other" is stored the
    // key exists and only the value is missing; both must give the same result.
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", buffer, sizeof buffer, &size),
              NVINTRFC_NOT_FOUND);
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Other", "x"), NVINTRFC_OK);
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", buffer, sizeof buffer, &size),
              NVINTRFC_NOT_FOUND);

    // A root other than the two used elsewhere in these tests. Reading and writing must both
    // refuse it as an invalid argument, not report it as not found.
    const HKEY machine = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
    EXPECT_EQ(NVSetRegistryStringValueData(machine, kSettings, "Location", "x"), NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVGetRegistryStringValueData(machine, kSettings, "Location", buffer, sizeof buffer, &size),
              NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", nullptr),
              NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, nullptr, "Location", "x"), NVINTRFC_INVALID_ARGUMENT);
}

TEST_F(SupportLibraryTest, RegistryFailuresAreExplained) {
    // The output stream creates the file but not its folders, so they have to exist first.
    std::filesystem::create_directories(home.registryFile().parent_path());
    // The registry file is an SQLite database, and a run of Z is not one. The temporary stream
    // closes at the end of the statement, so the bytes are on disk before the next call.
    std::ofstream(home.registryFile()) << std::string(2048, 'Z');
    EXPECT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", "/x"), NVINTRFC_REGISTRY_ERROR);
    char buffer[64];
    DWORD size = 0;
    EXPECT_EQ(NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", buffer, sizeof buffer, &size),
              NVINTRFC_REGISTRY_ERROR);

    DWORD needed = 0;
    // The first call only asks for the size, terminator included; the second fetches the text into
    // a buffer of exactly that size. The message has to name the damaged file, so that a user can
    // find it.
    EXPECT_EQ(NVGetLastRegistryError(nullptr, 0, &needed), NVINTRFC_BUFFER_TOO_SMALL);
    std::vector<char> message(needed);
    ASSERT_EQ(NVGetLastRegistryError(message.data(), needed, &needed), NVINTRFC_OK);
    EXPECT_NE(std::string(message.data()).find(home.registryFile().string()), std::string::npos) << message.data();
}

// Reads "Location" through the library and hands the result code back through the pointer. The
// reported size counts the terminator, so one is taken off: "/a" is reported as 3 and returned as
// 2 characters. A failed read gives an empty text.
std::string readLocation(tagNVINTRFCRESULT* result) {
    char buffer[256] = {};
    DWORD size = 0;
    *result = NVGetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", buffer, sizeof buffer, &size);
    return *result == NVINTRFC_OK ? std::string(buffer, size - 1) : std::string();
}

// Writes "Location" through the registry calls, past the support library, so the library gets no
// direct notice of the change. A failed ASSERT_EQ returns from this helper only; the calling test
// goes on.
void setLocationDirectly(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>(std::strlen(value) + 1)),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);
}

// The library keeps what it has read while the registry file is unchanged; whatever
// changes the file between two reads, by whichever route, the second read sees it.
TEST_F(SupportLibraryTest, ReadsSeeEveryChangeMadeMeanwhile) {
    namespace fs = std::filesystem;
    // One way of changing the registry file behind the library's back: change receives the path of
    // the file, and result and value are what the next read must give.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> change;
        tagNVINTRFCRESULT result;
        const char* value;
    };
    // "/b" and "/c" are as long as the "/a" they replace, so a check that went by the length of
    // the value alone would miss them.
    const Case cases[] = {
        {"another process writes it",
         [](const fs::path&) {
             // A forked child makes the write, so the parent's library cannot learn of it from its
             // own calls. The child only opens the key, which the loop below has already created
             // by storing "/a".
             const pid_t child = fork();
             if (child == 0) {
                 HKEY key = nullptr;
                 const bool ok = RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS &&
                                 RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>("/b"), 3) ==
                                     ERROR_SUCCESS;
                 // _exit ends the child at once, without running the parent's exit handlers or the
                 // rest of the test a second time. The exit code carries the outcome, and a status
                 // of 0 in the parent means a normal exit with success.
                 _exit(ok ? 0 : 1);
             }
             int status = -1;
             waitpid(child, &status, 0);
             ASSERT_EQ(status, 0);
         },
         NVINTRFC_OK, "/b"},
        {"a value of the same length, written past the library", [](const fs::path&) { setLocationDirectly("/c"); },
         NVINTRFC_OK, "/c"},
        {"the value is deleted",
         [](const fs::path&) {
             HKEY key = nullptr;
             ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_ALL_ACCESS, &key),
                       static_cast<LONG>(ERROR_SUCCESS));
             ASSERT_EQ(RegDeleteValueA(key, "Location"), static_cast<LONG>(ERROR_SUCCESS));
             RegCloseKey(key);
         },
         NVINTRFC_NOT_FOUND, ""},
        {"an older copy of the file is put back",
         [](const fs::path& file) {
             // The copy is taken while the value is still "/a". Then "/d" is written and read
             // through the library, so "/d" is the last value it has seen. The rename puts a
             // different file with the older content at the same path, and the next read must go
             // back to "/a".
             const fs::path copy = file.string() + ".old";
             fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
             setLocationDirectly("/d");
             tagNVINTRFCRESULT r{};
             ASSERT_EQ(readLocation(&r), "/d");
             fs::rename(copy, file);
         },
         NVINTRFC_OK, "/a"},
        {"the file is damaged", [](const fs::path& file) { std::ofstream(file) << std::string(4096, 'Z'); },
         NVINTRFC_REGISTRY_ERROR, ""},
        {"the file is removed", [](const fs::path& file) { fs::remove(file); }, NVINTRFC_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        // Each case starts from "/a", which also creates the file and the key anew after the
        // previous case removed them.
        ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", "/a"), NVINTRFC_OK) << c.what;
        tagNVINTRFCRESULT result{};
        // The first read can fill what the library keeps and the second can be answered from it,
        // so the change below meets a value that is already held.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(readLocation(&result), "/a") << c.what;
        c.change(home.registryFile());
        EXPECT_EQ(readLocation(&result), c.value) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        // Clears the file so that damaged content does not spoil the next case. Removing a file
        // that is already gone is no error, which the last case relies on.
        std::filesystem::remove(home.registryFile());
    }
}

// A setting read before is answered without the registry database: a program holding
// the registry's write lock does not hold up a module that asks for its library again.
TEST_F(SupportLibraryTest, AnUnchangedSettingIsReadWithoutTheDatabase) {
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, kSettings, "Location", "/music/lib"), NVINTRFC_OK);
    tagNVINTRFCRESULT result{};
    // This read comes before the lock is taken, because only a value that has been read before can
    // be answered without the database.
    ASSERT_EQ(readLocation(&result), "/music/lib");

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(home.registryFile().c_str(), &holder), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once; a plain BEGIN would put it off until the first
    // access to the database.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Read through the database, this would wait for the lock until the registry gives up.
    EXPECT_EQ(readLocation(&result), "/music/lib");
    EXPECT_EQ(result, NVINTRFC_OK);
    // The size counts the terminator, so 1 means an empty message.
    DWORD needed = 0;
    EXPECT_EQ(NVGetLastRegistryError(nullptr, 0, &needed), NVINTRFC_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 1u) << "a read that succeeded leaves no reason behind";
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// Lists a category by asking for index 0, 1, 2 and so on until a call fails. With two members the
// third call, index 2, must say "not found"; another failure is recorded against the test but ends
// the list as well.
std::vector<NVCATALOGUEENTRY> members(const char* category) {
    std::vector<NVCATALOGUEENTRY> found;
    for (DWORD i = 0;; ++i) {
        NVCATALOGUEENTRY entry{};
        const tagNVINTRFCRESULT result = NVGetCategoryMember(category, i, &entry);
        if (result != NVINTRFC_OK) {
            EXPECT_EQ(result, NVINTRFC_NOT_FOUND);
            return found;
        }
        found.push_back(entry);
    }
}

// Registers, lists and unregisters plug-ins, and checks that an entry is identified by its
// category and class together.
TEST_F(SupportLibraryTest, CatalogueKeepsOneEntryPerMember) {
    HMODULE library = GetModuleHandleA("libNVIntrfc.so");
    ASSERT_NE(library, nullptr);
    // The path of the loaded library is looked up now, to be compared with the path the catalogue
    // stores for the module handle.
    char libraryPath[NVCATALOGUE_PATH_SIZE];
    ASSERT_GT(GetModuleFileNameA(library, libraryPath, sizeof libraryPath), 0u);

    EXPECT_EQ(NVUnregisterServer(kFilter, kCategory, nullptr, nullptr), NVINTRFC_OK);  // never registered
    EXPECT_TRUE(members(kCategory).empty());
    // Registering the same class twice in one category must replace the entry, not add a second
    // one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(NVRegisterServer(library, kFilter, "Norvik Kadrel Filter", kCategory, nullptr, nullptr), NVINTRFC_OK);
    }
    ASSERT_EQ(NVRegisterServer(nullptr, kOther, "Other", kCategory, nullptr, nullptr), NVINTRFC_OK);
    // The same class in another category is an entry of its own: it must not show up in the first
    // category, and it must outlive the removal there.
    ASSERT_EQ(NVRegisterServer(nullptr, kFilter, "Elsewhere", "CATEGORY_Other", nullptr, nullptr), NVINTRFC_OK);
    RegCloseKey([] {  // a stray subkey that names no class is no member
        HKEY stray = nullptr;
        RegCreateKeyA(HKEY_CURRENT_USER, (std::string(NVCATALOGUE_KEY) + "\\" + kCategory + "\\notes").c_str(), &stray);
        return stray;
    }());

    const std::vector<NVCATALOGUEENTRY> found = members(kCategory);
    // Three registrations were made in this category and a stray key was added, but only two
    // different classes are in it.
    ASSERT_EQ(found.size(), 2u);
    // kOther comes first although it was registered later: its class id in text form starts with
    // 0000ABCD, which sorts before 6C3E2A10.
    EXPECT_EQ(found[0].clsid, kOther);
    EXPECT_STREQ(found[0].friendlyName, "Other");
    // Registered with a null module, so the entry has no path to give.
    EXPECT_STREQ(found[0].modulePath, "");
    EXPECT_EQ(found[1].clsid, kFilter);
    EXPECT_STREQ(found[1].friendlyName, "Norvik Kadrel Filter");
    EXPECT_STREQ(found[1].modulePath, libraryPath);

    HKEY entry = nullptr;  // the layout the catalogue header documents
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER,
                            "SOFTWARE\\Norvik Tech\\Lorvane 2\\Plugins\\CATEGORY_MetaDataAcquirer\\"
                            "{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}",
                            0, KEY_READ, &entry),
              static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(entry);

    EXPECT_EQ(NVUnregisterServer(kFilter, kCategory, nullptr, nullptr), NVINTRFC_OK);
    EXPECT_EQ(NVUnregisterServer(kOther, kCategory, nullptr, nullptr), NVINTRFC_OK);
    EXPECT_TRUE(members(kCategory).empty());
    EXPECT_EQ(members("CATEGORY_Other").size(), 1u);
    // A category that was never created lists as empty; it is not an error.
    EXPECT_TRUE(members("CATEGORY_Nothing").empty());
}

TEST_F(SupportLibraryTest, CatalogueRefusesWhatItCannotKeep) {
    // As many characters as the name size, which leaves no room for a terminator.
    const std::string longName(NVCATALOGUE_NAME_SIZE, 'n');
    EXPECT_EQ(NVRegisterServer(nullptr, kFilter, longName.c_str(), kCategory, nullptr, nullptr),
              NVINTRFC_INVALID_ARGUMENT);
    // A backslash separates registry keys, so such a category would name a nested key instead of a
    // single one.
    EXPECT_EQ(NVRegisterServer(nullptr, kFilter, "x", "A\\B", nullptr, nullptr), NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVRegisterServer(nullptr, kFilter, "x", "", nullptr, nullptr), NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVRegisterServer(nullptr, kFilter, nullptr, kCategory, nullptr, nullptr), NVINTRFC_INVALID_ARGUMENT);
    EXPECT_EQ(NVUnregisterServer(kFilter, nullptr, nullptr, nullptr), NVINTRFC_INVALID_ARGUMENT);
    // None of the refused calls may leave a partly written entry behind.
    EXPECT_TRUE(members(kCategory).empty());

    // A name put there by other means that does not fit an entry is reported, not cut short.
    ASSERT_EQ(NVRegisterServer(nullptr, kFilter, "short", kCategory, nullptr, nullptr), NVINTRFC_OK);
    const std::string key =
        std::string(NVCATALOGUE_KEY) + "\\" + kCategory + "\\{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}";
    // Overwrites "short" directly in the entry's key. The friendly name is stored there as the
    // key's unnamed value, hence the null value name.
    ASSERT_EQ(NVSetRegistryStringValueData(HKEY_CURRENT_USER, key.c_str(), nullptr, longName.c_str()), NVINTRFC_OK);
    NVCATALOGUEENTRY entry{};
    EXPECT_EQ(NVGetCategoryMember(kCategory, 0, &entry), NVINTRFC_BUFFER_TOO_SMALL);
}

TEST_F(SupportLibraryTest, CreatesOnlyTheMetadataStore) {
    // Its address serves as a pointer that is not null: as the initial out value it shows that a
    // failed call clears the pointer, and as the outer object it must be refused without being
    // used, since no object is there.
    int sentinel = 0;
    struct Case {
        const char* what;
        const CLSID* clsid;
        IUnknown* outer;
        const IID* iid;
        tagNVINTRFCRESULT result;
    };
    const Case cases[] = {
        {"another class", &kFilter, nullptr, &IID_IMetadataStore, NVINTRFC_CLASS_NOT_AVAILABLE},
        {"an outer object", &CLSID_MetadataStore, reinterpret_cast<IUnknown*>(&sentinel), &IID_IMetadataStore,
         NVINTRFC_INVALID_ARGUMENT},
        {"another interface", &CLSID_MetadataStore, nullptr, &IID_IUnknown, NVINTRFC_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        void* out = &sentinel;
        EXPECT_EQ(NVCreateInstance(*c.clsid, c.outer, 0, *c.iid, &out), c.result) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, nullptr),
              NVINTRFC_INVALID_ARGUMENT);

    void* out = nullptr;
    ASSERT_EQ(NVCreateInstance(CLSID_MetadataStore, nullptr, 0, IID_IMetadataStore, &out), NVINTRFC_OK);
    ASSERT_NE(out, nullptr);
    auto* store = static_cast<IMetadataStore*>(out);
    const std::string path = (home.dataHome() / "QDAT_1.qdb").string();
    // The folder is made before Open, which is expected to create the store file in it and to say
    // so with METASTORE_CREATED.
    std::filesystem::create_directories(home.dataHome());
    EXPECT_EQ(store->Open(path.c_str(), 1), METASTORE_CREATED);
    EXPECT_EQ(store->AddAttribute("Last_Acquire_Date", "Last_Acquire_Date", METASTORE_TYPE_DATE, 0), 0);
    // Starts at 0, so a value other than 0 afterwards must have been set by HasAttribute.
    std::int32_t found = 0;
    EXPECT_EQ(store->HasAttribute("Last_Acquire_Date", &found), 0);
    EXPECT_NE(found, 0);
    EXPECT_EQ(store->Close(), 0);
    // Release returns the number of references left; 0 shows that creation handed out exactly one.
    EXPECT_EQ(store->Release(), 0u);
}

// Names of the functions and objects a shared library exports, read from its file.
std::set<std::string> exportedNames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A file that cannot be read comes out empty and yields no names, so the comparison in the
    // test below fails instead of passing unnoticed.
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        // The dynamic symbol table is what the loader uses, and unlike the full symbol table it is
        // still there after stripping.
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the index of the section that holds its names; st_name is
        // an offset into that section.
        const char* strings = file.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
        const std::size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        for (std::size_t s = 0; s < count; ++s) {
            const int type = ELF64_ST_TYPE(symbols[s].st_info);
            const int binding = ELF64_ST_BIND(symbols[s].st_info);
            // Undefined symbols are the library's imports. Of the rest only functions and objects
            // count, which leaves out section and file symbols.
            if (symbols[s].st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
            // Local and hidden symbols cannot be linked against from outside. Weak ones can, so
            // they are kept.
            if (binding == STB_LOCAL || ELF64_ST_VISIBILITY(symbols[s].st_other) != STV_DEFAULT) continue;
            names.insert(strings + symbols[s].st_name);
        }
    }
    return names;
}

TEST(SupportLibraryExports, OnlyTheSupportFunctionsAreExported) {
    char path[NVCATALOGUE_PATH_SIZE];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("libNVIntrfc.so"), path, sizeof path), 0u);
    std::set<std::string> names = exportedNames(path);
    // The toolchain can add these two to a shared library by itself, so they are dropped whether
    // present or not.
    names.erase("_init");
    names.erase("_fini");
    const std::set<std::string> expected = {"NVCreateInstance",
                                            "NVRegisterServer",
                                            "NVUnregisterServer",
                                            "NVGetRegistryStringValueData",
                                            "NVSetRegistryStringValueData",
                                            "NVGetCategoryMember",
                                            "NVGetLastRegistryError"};
    // The sets must be equal, so a helper that leaks out fails the test just as a missing function
    // does. A new exported function has to be added to the list above.
    EXPECT_EQ(names, expected);
}

}  // namespace
