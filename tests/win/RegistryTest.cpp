#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "tests/win/IsolatedHome.h"

namespace {

// Three levels below the root; each doubled backslash is one separator, and the spaces belong to
// the names.
constexpr const char* kSettings = "SOFTWARE\\Norvik Tech\\Lorvane 2";

// The stored size counts the terminator, so "/music/lib" is written as 11 bytes.
LONG writeString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

// The string value, or "<error N>" when it cannot be read.
std::string readString(HKEY key, const char* name) {
    // Failures and other types come back as text in angle brackets, so a failed comparison shows
    // the code. A value over 256 bytes with its terminator also ends up as an error text.
    char buffer[256];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    const LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    if (result != ERROR_SUCCESS) return "<error " + std::to_string(result) + ">";
    return type == REG_SZ ? std::string(buffer) : "<type " + std::to_string(type) + ">";
}

// A failure is recorded but does not stop the test, and the caller then gets whatever handle the
// call left, null at the start. The caller closes the key.
HKEY createKey(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(root, path, &key), static_cast<LONG>(ERROR_SUCCESS)) << path;
    return key;
}

// Lists by counting the index up until the call fails, and expects that failure to be the regular
// end of the list. Any other error fails the test but still returns the names found so far.
std::vector<std::string> subkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[REGISTRY_MAX_KEY_NAME + 1];
        // On entry the size counts the terminator, on return it does not, so it must be set again
        // for each name.
        DWORD size = sizeof name;
        const LONG result = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(result, static_cast<LONG>(ERROR_NO_MORE_ITEMS));
            return names;
        }
        EXPECT_EQ(size, std::strlen(name));
        names.emplace_back(name);
    }
}

class RegistryTest : public ::testing::Test {
protected:
    // The framework builds a new fixture object for each test, so each one starts with an empty
    // registry and leaves nothing to the next.
    IsolatedHome home;
};

TEST_F(RegistryTest, CreatesKeysWithParentsAndReadsBackValues) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(writeString(key, "Location", "/music/lib"), static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(writeString(key, "Location", "/music/other"), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);

    EXPECT_TRUE(std::filesystem::exists(home.registryFile()));
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettings, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                              &again, &disposition),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(readString(again, "Location"), "/music/other");
    RegCloseKey(again);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Norvik Tech", 0, KEY_READ, &parent),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(subkeyNames(parent), std::vector<std::string>{"Lorvane 2"});
    RegCloseKey(parent);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
    HKEY key = createKey(HKEY_CURRENT_USER, "Software\\Norvik Tech");
    ASSERT_EQ(writeString(key, "Location", "/a"), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);

    HKEY upper = nullptr;
    // Reading, writing and opening all match names without regard to case, so the write below
    // changes the existing value instead of adding a second.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\NORVIK TECH", 0, KEY_ALL_ACCESS, &upper),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(readString(upper, "LOCATION"), "/a");
    ASSERT_EQ(writeString(upper, "location", "/b"), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(upper);

    HKEY root = nullptr;
    // A null path opens the root itself.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), static_cast<LONG>(ERROR_SUCCESS));
    // The spelling of the first creation stays, though the key was later opened in capitals.
    EXPECT_EQ(subkeyNames(root), std::vector<std::string>{"Software"});
    RegCloseKey(root);

    HKEY lower = createKey(HKEY_CURRENT_USER, "software\\norvik tech");
    char name[32];
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    char data[32];
    DWORD dataSize = sizeof data;
    ASSERT_EQ(RegEnumValueA(lower, 0, name, &nameSize, nullptr, &type, reinterpret_cast<LPBYTE>(data), &dataSize),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_STREQ(name, "Location");  // one value, spelled as first stored
    EXPECT_STREQ(data, "/b");
    // The previous call left the name's length here, which is 8 for "Location", so the capacity is
    // restored.
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(lower, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    RegCloseKey(lower);
}

TEST_F(RegistryTest, NullAndEmptyValueNamesAreTheDefaultValue) {
    HKEY key = createKey(HKEY_CLASSES_ROOT, "CLSID\\{6C3E2A10-7F41-4B8D-A2C5-19E0D4B7F352}");
    ASSERT_EQ(writeString(key, nullptr, "Kadrel"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(readString(key, ""), "Kadrel");
    ASSERT_EQ(writeString(key, "", "Kadrel 2"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(readString(key, nullptr), "Kadrel 2");
    ASSERT_EQ(writeString(key, "ThreadingModel", "Both"), static_cast<LONG>(ERROR_SUCCESS));

    char name[32];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(nameSize, 0u);
    RegCloseKey(key);

    HKEY user = nullptr;  // the two roots are separate trees
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "CLSID", 0, KEY_READ, &user), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(user, nullptr);
}

TEST_F(RegistryTest, BoundedQueriesNeverWritePastTheBuffer) {
    HKEY key = createKey(HKEY_CURRENT_USER, kSettings);
    ASSERT_EQ(writeString(key, "Location", "/music/lib"), static_cast<LONG>(ERROR_SUCCESS));  // needs 11
    struct Case {
        DWORD capacity;
        LONG result;
    };
    const Case cases[] = {{0, ERROR_MORE_DATA}, {10, ERROR_MORE_DATA}, {11, ERROR_SUCCESS}, {40, ERROR_SUCCESS}};
    for (const Case& c : cases) {
        std::vector<BYTE> buffer(64, 0xAB);
        DWORD size = c.capacity;
        EXPECT_EQ(RegQueryValueExA(key, "Location", nullptr, nullptr, buffer.data(), &size), c.result) << c.capacity;
        EXPECT_EQ(size, 11u);
        const DWORD written = c.result == static_cast<LONG>(ERROR_SUCCESS) ? 11 : 0;
        if (written != 0) {
            EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "/music/lib");
        }
        for (std::size_t i = written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << c.capacity << " at " << i;
    }
    DWORD size = 0;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Location", nullptr, &type, nullptr, &size), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // Enumeration: a name buffer that is too small is refused; too little data room reports the need.
    char name[8];
    DWORD nameSize = sizeof name;  // "Location" needs 9
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    char wide[16];
    nameSize = sizeof wide;
    BYTE data[4];
    DWORD dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 0, wide, &nameSize, nullptr, nullptr, data, &dataSize),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(dataSize, 11u);
    RegCloseKey(key);

    char keyName[4];
    DWORD keyNameSize = sizeof keyName;  // "SOFTWARE" needs 9
    EXPECT_EQ(RegEnumKeyExA(HKEY_CURRENT_USER, 0, keyName, &keyNameSize, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
    HKEY key = createKey(HKEY_CURRENT_USER, "Types");
    const DWORD number = 0x01020304;
    const BYTE binary[] = {0, 1, 0, 2};
    const char cut[] = "abc\0def";
    ASSERT_EQ(RegSetValueExA(key, "dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, "binary", 0, REG_BINARY, binary, sizeof binary), static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, "cut", 0, REG_SZ, reinterpret_cast<const BYTE*>(cut), sizeof cut),
              static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(key, "unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3),
              static_cast<LONG>(ERROR_SUCCESS));

    BYTE buffer[16];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "binary", nullptr, &type, buffer, &size), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), std::vector<BYTE>(binary, binary + 4));
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(key, "dword", nullptr, &type, buffer, &size), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_DWORD);
    ASSERT_EQ(size, 4u);
    DWORD read = 0;
    std::memcpy(&read, buffer, 4);
    EXPECT_EQ(read, number);
    EXPECT_EQ(readString(key, "cut"), "abc");           // a string ends at its first zero byte
    EXPECT_EQ(readString(key, "unterminated"), "xyz");  // and is always read back terminated
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    HKEY leaf = createKey(HKEY_CURRENT_USER, "A\\B\\C");
    ASSERT_EQ(writeString(leaf, "v", "1"), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(leaf);
    // This handle stays open through all the deletions below, up to the point where its own key is
    // gone.
    HKEY a = createKey(HKEY_CURRENT_USER, "A");
    ASSERT_EQ(writeString(a, "keep", "1"), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(createKey(HKEY_CURRENT_USER, "A\\D"));

    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), static_cast<LONG>(ERROR_ACCESS_DENIED));  // has C
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // B can go now that C is gone; the path is taken relative to the handle.
    EXPECT_EQ(RegDeleteKeyA(a, "B"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(subkeyNames(a), std::vector<std::string>{"D"});

    EXPECT_EQ(RegDeleteValueA(a, "keep"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteValueA(a, "keep"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // Builds the branch again, three levels deep below A, so that the tree deletion has nested
    // keys to remove.
    RegCloseKey(createKey(HKEY_CURRENT_USER, "A\\B\\C\\D"));
    ASSERT_EQ(writeString(a, "keep", "2"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteTreeA(a, nullptr), static_cast<LONG>(ERROR_SUCCESS));  // empties A, keeps it
    EXPECT_TRUE(subkeyNames(a).empty());
    // Error 2 is ERROR_FILE_NOT_FOUND: emptying the key removes its values along with its subkeys.
    EXPECT_EQ(readString(a, "keep"), "<error 2>");
    RegCloseKey(createKey(HKEY_CURRENT_USER, "A\\B\\C"));
    // Given a name, the call removes that key too, so the repeat finds nothing.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "A"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "A"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // The handle outlived its key.
    EXPECT_EQ(writeString(a, "v", "x"), static_cast<LONG>(ERROR_KEY_DELETED));
    // A handle whose key was deleted must still be closed, and that succeeds once; afterwards the
    // handle itself is unknown.
    EXPECT_EQ(RegCloseKey(a), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegCloseKey(a), static_cast<LONG>(ERROR_INVALID_HANDLE));

    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), static_cast<LONG>(ERROR_ACCESS_DENIED));  // a root
    EXPECT_TRUE(subkeyNames(HKEY_CURRENT_USER).empty());
}

TEST_F(RegistryTest, RefusesBadArgumentsAndMissingRights) {
    HKEY key = nullptr;
    struct Case {
        const char* path;
        LONG result;
    };
    // One character over the limit. The string must outlive the cases, which hold only a pointer
    // to its text.
    const std::string tooLong(REGISTRY_MAX_KEY_NAME + 1, 'k');
    const Case cases[] = {{"\\Leading", ERROR_INVALID_PARAMETER},
                          {"A\\\\B", ERROR_INVALID_PARAMETER},
                          {tooLong.c_str(), ERROR_INVALID_PARAMETER},
                          {"Trailing\\", ERROR_SUCCESS}};
    for (const Case& c : cases) {
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, c.path, &key), c.result) << c.path;
        if (key != nullptr) RegCloseKey(key);
    }
    // A refused path leaves nothing behind: the one with the doubled separator did not create A
    // before failing. The trailing separator was dropped from the name that was accepted.
    EXPECT_EQ(subkeyNames(HKEY_CURRENT_USER), std::vector<std::string>{"Trailing"});

    int notAKey = 0;
    // A pointer that no registry call handed out is recognised as such and gives an error.
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&notAKey), "x", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));

    HKEY readOnly = nullptr;
    // Opened for reading only, so both ways of changing something through this handle, a value or
    // a subkey, must be denied.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Trailing", 0, KEY_READ, &readOnly), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(writeString(readOnly, "v", "x"), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegCreateKeyA(readOnly, "Sub", &key), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_STRNE(RegistryLastErrorMessage(), "");
    RegCloseKey(readOnly);
}

TEST_F(RegistryTest, ReadingBeforeAnythingIsWrittenCreatesNoFile) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(subkeyNames(HKEY_CURRENT_USER).empty());
    DWORD size = 0;
    // A root can be queried without any file behind it; the value is simply missing.
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Not even the folder above the file may appear, so a program that only reads leaves no trace.
    EXPECT_FALSE(std::filesystem::exists(home.configHome()));
    EXPECT_EQ(RegistryFilePath(), home.registryFile().string());
}

// Files that cannot serve as the registry give a clear result and a reason naming the file.
TEST_F(RegistryTest, UnusableRegistryFileIsReportedNotFatal) {
    struct Case {
        const char* what;
        void (*prepare)(const IsolatedHome&);
        LONG result;
    };
    const Case cases[] = {
        {"garbage bytes",
         [](const IsolatedHome& h) {
             std::filesystem::create_directories(h.registryFile().parent_path());
             std::ofstream(h.registryFile()) << std::string(4096, '\x5A');
         },
         ERROR_REGISTRY_CORRUPT},
        {"a database of another program",
         [](const IsolatedHome& h) {
             std::filesystem::create_directories(h.registryFile().parent_path());
             const std::string command = "sqlite3 '" + h.registryFile().string() + "' 'CREATE TABLE t(x)'";
             ASSERT_EQ(std::system(command.c_str()), 0);
         },
         ERROR_REGISTRY_CORRUPT},
        {"a folder that is a file", [](const IsolatedHome& h) { std::ofstream(h.configHome()) << "not a folder"; },
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        IsolatedHome fresh;
        c.prepare(fresh);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kSettings, &key), c.result) << c.what;
        EXPECT_EQ(key, nullptr);
        EXPECT_NE(std::string(RegistryLastErrorMessage()).find(fresh.registryFile().string()), std::string::npos)
            << c.what << ": " << RegistryLastErrorMessage();
        if (c.result == static_cast<LONG>(ERROR_REGISTRY_CORRUPT)) {
            EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key), c.result) << c.what;
        }
    }
    RegCloseKey(createKey(HKEY_CURRENT_USER, "Fine"));
    EXPECT_STREQ(RegistryLastErrorMessage(), "");
}

}  // namespace

namespace {

// A registry holding only kSettings\Location = `value`, its file's times older than
// any clock tick (so that a read's connection is kept for the next read).
void makeRegistryWith(const std::string& value) {
    HKEY key = createKey(HKEY_CURRENT_USER, kSettings);
    ASSERT_EQ(writeString(key, "Location", value), static_cast<LONG>(ERROR_SUCCESS));
    RegCloseKey(key);
}

// Opens and closes its own handle each time, so whatever survives between two calls is held by the
// registry and not by the caller.
std::string readLocation() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    const std::string value = readString(key, "Location");
    RegCloseKey(key);
    return value;
}

// File times move in clock ticks, so two changes close together can carry the same time. The pause
// puts the last write clearly in the past before the first read.
void waitPastTheClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

}  // namespace

// Reads lend their connection to the next read; a file that is not the one read
// before (replaced, rewritten in place, its times put back) is read afresh, and a
// forked child reads the file itself.
TEST_F(RegistryTest, ReadsSeeTheFileAsItIsNow) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool inPlace;  // copied over the old file's bytes rather than renamed over it
    };
    for (const Case c : {Case{"renamed over", false}, Case{"rewritten in place, times put back", true}}) {
        IsolatedHome fresh;
        // Both texts have 12 characters, so the file's size does not give the change away.
        makeRegistryWith("/music/other");  // the same size as the value below
        const fs::path other = fresh.root() / "other.db";
        // The copy keeps the old value; the block below then changes the live file to the new one.
        fs::copy_file(fresh.registryFile(), other);
        {
            HKEY key = createKey(HKEY_CURRENT_USER, kSettings);
            ASSERT_EQ(writeString(key, "Location", "/music/first"), static_cast<LONG>(ERROR_SUCCESS));
            RegCloseKey(key);
        }
        waitPastTheClockTick();
        HKEY key = nullptr;
        // This handle stays open while the file is exchanged beneath it.
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettings, 0, KEY_READ, &key), static_cast<LONG>(ERROR_SUCCESS));
        ASSERT_EQ(readString(key, "Location"), "/music/first") << c.what;
        ASSERT_EQ(readString(key, "Location"), "/music/first") << c.what;  // on the kept connection

        // Taken before the change, so the in-place case can put these times back.
        struct stat before {};
        ASSERT_EQ(::stat(fresh.registryFile().c_str(), &before), 0);
        if (c.inPlace) {
            std::ifstream from(other, std::ios::binary);
            // Opening for both input and output keeps the file and its length, so the copy
            // overwrites the bytes of the same file. Output alone would truncate it first.
            std::fstream to(fresh.registryFile(), std::ios::binary | std::ios::in | std::ios::out);
            to << from.rdbuf();
            // Closed before the times are set, since a later flush would change them again.
            to.close();
            // Access and modification time can be put back, but the file's change time cannot be
            // set this way and still moves forward.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, fresh.registryFile().c_str(), times, 0), 0);
        } else {
            // Both paths lie in the same temporary home, so this swaps in a different file under
            // the old name in one step.
            fs::rename(other, fresh.registryFile());
        }
        // The read goes through the handle opened before the change and must still give the new
        // content, so neither the handle nor a kept connection may hold on to old data.
        EXPECT_EQ(readString(key, "Location"), "/music/other") << c.what;
        RegCloseKey(key);
    }

    IsolatedHome forked;
    makeRegistryWith("/music/parent");
    waitPastTheClockTick();
    // This read comes before the fork, so that a kept connection can exist for the child to
    // inherit.
    ASSERT_EQ(readLocation(), "/music/parent");
    const pid_t child = ::fork();
    // The child reports through its exit code alone. _exit skips the destructors, which would
    // otherwise remove the folders the parent still needs.
    if (child == 0) ::_exit(readLocation() == "/music/parent" ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent reads once more after the child has ended, to show that the child's read did not
    // disturb its own.
    EXPECT_EQ(readLocation(), "/music/parent");
}
