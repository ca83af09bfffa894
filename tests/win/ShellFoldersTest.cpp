#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/win/Modules.h"
#include "platform/win/PlatformTesting.h"
#include "platform/win/ShellFolders.h"
#include "tests/win/IsolatedHome.h"

namespace {

// The lookup as the system reaches it: late-bound through "SHFolder.dll".
HRESULT lookUpAppData(int flags, char* path) {
    HMODULE shell = LoadLibraryA("SHFolder.dll");
    if (shell == nullptr) {
        path[0] = '\0';
        return E_FAIL;
    }
    auto lookup = reinterpret_cast<PFNSHGETFOLDERPATHA>(GetProcAddress(shell, "SHGetFolderPathA"));
    const HRESULT result =
        lookup != nullptr ? lookup(nullptr, CSIDL_APPDATA | flags, nullptr, SHGFP_TYPE_CURRENT, path) : E_FAIL;
    FreeLibrary(shell);
    return result;
}

TEST(ShellFolders, AppDataIsTheDataHomeAndIsCreatedOnRequest) {
    IsolatedHome home;
    char path[MAX_PATH];
    EXPECT_EQ(lookUpAppData(0, path), S_FALSE);  // not there yet, and not asked to create it
    EXPECT_STREQ(path, "");
    ASSERT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), S_OK);
    EXPECT_EQ(std::string(path), home.dataHome().string());
    EXPECT_TRUE(std::filesystem::is_directory(home.dataHome()));
    EXPECT_EQ(lookUpAppData(0, path), S_OK);
}

TEST(ShellFolders, FallsBackToTheHomeFolderWhenDataHomeIsUnsetOrRelative) {
    IsolatedHome home;
    char path[MAX_PATH];
    for (const char* value : {"", "relative/data"}) {
        home.set("XDG_DATA_HOME", std::filesystem::path(value));
        ASSERT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), S_OK) << value;
        EXPECT_EQ(std::string(path), (home.root() / "home" / ".local/share").string());
    }
    home.set("XDG_DATA_HOME", std::nullopt);
    // With both variables unset there is no base folder left, so even a request to create fails.
    home.set("HOME", std::nullopt);
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), E_FAIL);
    EXPECT_STREQ(path, "");
}

TEST(ShellFolders, FailuresLeaveThePathEmpty) {
    IsolatedHome home;
    char path[MAX_PATH];
    std::ofstream(home.root() / "file") << "x";
    // The parent is a regular file, so no folder can be created beneath it.
    home.set("XDG_DATA_HOME", home.root() / "file" / "data");
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_STREQ(path, "");

    // A slash and MAX_PATH letters make one character more than the buffer holds, even before the
    // terminating zero. The leading slash keeps the value absolute, so it is not passed over for
    // the home folder.
    home.set("XDG_DATA_HOME", "/" + std::string(MAX_PATH, 'd'));
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_STREQ(path, "");

    std::memset(path, 'x', sizeof path);
    // Called directly because the helper mixes CSIDL_APPDATA into whatever it is given.
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0005, nullptr, 0, path), E_INVALIDARG);  // no other folder codes
    EXPECT_STREQ(path, "");
}

TEST(ShellFolders, LookupCanBeMadeUnavailable) {
    IsolatedHome home;
    ASSERT_TRUE(PlatformSetSystemModuleAvailable("shfolder.dll", false));
    // Cleared so that the check below cannot pass on an error left by an earlier call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA("SHFolder.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    char path[MAX_PATH] = "stale";
    EXPECT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), E_FAIL);
    EXPECT_STREQ(path, "");
    // Spelled with capitals here and in lower case above: module names match regardless of case.
    ASSERT_TRUE(PlatformSetSystemModuleAvailable("SHFolder.dll", true));
    EXPECT_EQ(lookUpAppData(CSIDL_FLAG_CREATE, path), S_OK);
    EXPECT_FALSE(PlatformSetSystemModuleAvailable("NoSuch.dll", false));
}

}  // namespace
