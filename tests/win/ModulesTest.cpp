#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/ModuleDiagnostics.h"
#include "platform/win/Modules.h"

namespace {

const std::string kModulePath = WIN_TEST_STRINGS_PATH;
const std::string kModuleName = WIN_TEST_STRINGS_NAME;

// The program's own path, read from the link the kernel keeps for the running process. readlink
// adds no terminator, so the string is built from the returned length; a failed call gives an
// empty string.
std::string programPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Loads the test module for one test and releases it after.
class ModulesTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, which is why it tests
    // for null.
    void SetUp() override {
        module = LoadLibraryA(kModulePath.c_str());
        ASSERT_NE(module, nullptr) << ModuleLastErrorMessage();
    }
    void TearDown() override {
        if (module != nullptr) FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

TEST_F(ModulesTest, BareNamesFindLoadedModulesAndCountReferences) {
    HMODULE byName = LoadLibraryA(kModuleName.c_str());
    EXPECT_EQ(byName, module);
    std::string shouted = kModuleName;
    // toupper is undefined for negative values, so each char goes through unsigned char first.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(GetModuleHandleA(shouted.c_str()), module);  // file names ignore case, as on the platform

    // Two references: after one release the module stays; after the second it is gone.
    EXPECT_EQ(FreeLibrary(byName), TRUE);
    EXPECT_EQ(GetModuleHandleA(kModuleName.c_str()), module);
    EXPECT_EQ(FreeLibrary(module), TRUE);
    // The last reference is gone, so the handle is cleared; otherwise TearDown would release it
    // again if the reload below were never reached.
    module = nullptr;
    EXPECT_EQ(GetModuleHandleA(kModuleName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // Not loaded, a bare name is looked for in the program's folder first.
    module = LoadLibraryA(kModuleName.c_str());
    EXPECT_NE(module, nullptr) << ModuleLastErrorMessage();
}

TEST_F(ModulesTest, MissingModulesAndProceduresAreReported) {
    // Clears the code first, so that a value left by an earlier call cannot satisfy the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA("NoSuchModule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(std::string(ModuleLastErrorMessage()).find("NoSuchModule.dll"), std::string::npos);
    EXPECT_EQ(LoadLibraryA("/nowhere/Kadrel.ax"), nullptr);

    EXPECT_NE(GetProcAddress(module, "WinTestModuleAnswer"), nullptr);
    // A successful lookup also empties the message left by the two failed loads above.
    EXPECT_STREQ(ModuleLastErrorMessage(), "");
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module, "abs"), nullptr);  // the module's dependencies are not searched
}

TEST_F(ModulesTest, ModuleFileNameIsBoundedByTheBuffer) {
    // The expected text is the resolved path, without symbolic links or dot parts.
    const std::string path = std::filesystem::canonical(kModulePath).string();
    const auto length = static_cast<DWORD>(path.size());
    struct Case {
        DWORD size;
        DWORD result;
        std::string text;
        bool truncated;
    };
    // A buffer that is too small receives size - 1 characters and a terminator, and the call
    // returns the size itself. For a path of 30 characters, size 31 returns 30 with the whole
    // path, while size 30 returns 30 with only 29 characters, so only the last error tells the two
    // apart.
    const Case cases[] = {
        {length + 1, length, path, false},
        {length + 10, length, path, false},
        {length, length, path.substr(0, length - 1), true},
        {1, 1, "", true},
    };
    for (const Case& c : cases) {
        // The largest size passed is length + 10, which leaves at least 6 marker bytes to show an
        // overrun.
        std::vector<char> buffer(length + 16, '#');
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameA(module, buffer.data(), c.size), c.result) << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
        EXPECT_EQ(GetLastError(), c.truncated ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS) << c.size;
        for (std::size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << c.size << " at " << i;
    }

    char program[PATH_MAX];
    EXPECT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    EXPECT_EQ(std::string(program), programPath());

    int notAModule = 0;
    EXPECT_EQ(GetModuleFileNameA(&notAModule, program, sizeof program), 0u);
    EXPECT_EQ(GetModuleFileNameA(LoadLibraryA("SHFolder.dll"), program, sizeof program), 0u);  // no file
}

TEST_F(ModulesTest, ModulesAreFoundFromAddressesInside) {
    const FARPROC answer = GetProcAddress(module, "WinTestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    HMODULE found = nullptr;
    ASSERT_EQ(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(answer), &found),
              TRUE);
    EXPECT_EQ(found, module);

    static int inProgram = 0;
    ASSERT_EQ(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&inProgram), &found),
              TRUE);
    EXPECT_EQ(found, GetModuleHandleA(nullptr));
}

TEST_F(ModulesTest, LoadStringCopiesAtMostSizeMinusOneBytes) {
    struct Case {
        UINT id;
        int size;
        int result;
        std::string text;
    };
    const Case cases[] = {
        {1, 13, 12, "Twelve chars"},
        {1, 64, 12, "Twelve chars"},
        {1, 12, 11, "Twelve char"},
        {1, 1, 0, ""},
        {2, 8, 7,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {99, 16, 0, ""},  // no such string
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(static_cast<std::size_t>(c.size) + 8, '#');
        EXPECT_EQ(LoadStringA(module, c.id, buffer.data(), c.size), c.result) << c.id << "/" << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.id << "/" << c.size;
        for (std::size_t i = static_cast<std::size_t>(c.size); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '#') << c.id << "/" << c.size << " at " << i;
        }
    }
    char buffer[32] = "stale";
    EXPECT_EQ(LoadStringA(module, 1, buffer, 0), 0);
    EXPECT_STREQ(buffer, "stale");
}

TEST_F(ModulesTest, LoadStringUsesOnlyTheModulesOwnTable) {
    char buffer[64];
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, sizeof buffer), 17);  // the program's own table
    EXPECT_STREQ(buffer, "host program text");

    // libc has no table of its own; the program's table, visible through it, does not count.
    HMODULE libc = GetModuleHandleA("libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(LoadStringA(libc, 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(LoadStringA(LoadLibraryA("SHFolder.dll"), 1, buffer, sizeof buffer), 0);
}

}  // namespace
