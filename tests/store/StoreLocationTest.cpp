// Finding the database: the "Location" setting, the default folder and its write-back,
// the file name's size cases, and the hexadecimal class-identifier form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/ShellFolders.h"
#include "platform/win/UserFolders.h"
#include "contract/StoreLocation.h"
#include "store/TempoCommit.h"
#include "tests/store/StoreTestSupport.h"

namespace {

using StoreLocation = IsolatedUser;

std::string databasePath(int* result = nullptr) {
    char path[StoreFolderSize];
    std::memset(path, '#', sizeof path);
    const int r = GetDatabasePath(path);
    if (result != nullptr) *result = r;
    return path;
}

TEST_F(StoreLocation, SettingNamesTheFolderWithOrWithoutTrailingSeparator) {
    const std::string folder = home.file("music/lib");
    for (const std::string& setting : {folder, folder + "/", folder + "//"}) {
        setLocation(setting);
        int result = -1;
        EXPECT_EQ(databasePath(&result), folder + "/QDAT_1.qdb") << setting;
        EXPECT_EQ(result, StoreOk);
        EXPECT_EQ(location(), setting);  // a setting that exists is never rewritten
    }
}

TEST_F(StoreLocation, MissingSettingBecomesTheCreatedDefaultAndIsSaved) {
    ASSERT_FALSE(location().has_value());
    char folder[StoreFolderSize];
    ASSERT_EQ(GetStoreFolder(folder), StoreOk);
    const std::string expected = dataFolder() + "/Norvik/Lorvane";
    EXPECT_STREQ(folder, expected.c_str());
    EXPECT_TRUE(FolderExists(expected));
    EXPECT_EQ(location(), expected);
    EXPECT_EQ(databasePath(), expected + "/QDAT_1.qdb");
}

TEST_F(StoreLocation, UnavailableShellLookupGivesTheBareDefault) {
    ASSERT_TRUE(PlatformSetSystemModuleAvailable("SHFolder.dll", false));
    char path[MAX_PATH] = "stale";
    EXPECT_EQ(GetFolderPath(nullptr, CSIDL_APPDATA, path), E_FAIL);
    EXPECT_STREQ(path, "");
    char folder[StoreFolderSize];
    ASSERT_EQ(GetStoreFolder(folder), StoreOk);
    EXPECT_STREQ(folder, "/Norvik/Lorvane");
    EXPECT_EQ(location(), "/Norvik/Lorvane");
}

TEST_F(StoreLocation, ShellLookupCreatesTheApplicationDataFolder) {
    char path[MAX_PATH] = "stale";
    ASSERT_EQ(GetFolderPath(nullptr, CSIDL_APPDATA, path), S_OK);
    EXPECT_EQ(path, dataFolder());
    EXPECT_TRUE(FolderExists(dataFolder()));
}

// Folders that cannot be held are failures, and a user's setting is never replaced.
TEST_F(StoreLocation, FoldersThatDoNotFitFailWithoutChangingTheSetting) {
    const std::string tooLongForBuffer = "/" + std::string(StoreFolderSize, 'a');
    const std::string tooLongForPath = "/" + std::string(MAX_PATH - 12, 'b');  // fits alone
    setLocation(tooLongForBuffer);
    char folder[StoreFolderSize];
    EXPECT_EQ(GetStoreFolder(folder), StorePathTooLong);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(location(), tooLongForBuffer);

    setLocation(tooLongForPath);
    int result = StoreOk;
    EXPECT_EQ(databasePath(&result), "");
    EXPECT_EQ(result, StorePathTooLong);
    EXPECT_EQ(location(), tooLongForPath);
}

TEST_F(StoreLocation, DefaultThatDoesNotFitIsNotSaved) {
    // An application-data folder that fits a path, but not with "/Norvik/Lorvane" added.
    const std::string deep = dataFolder() + "/" + std::string(MAX_PATH - 8 - dataFolder().size(), 'd');
    ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
    char folder[StoreFolderSize];
    EXPECT_EQ(GetStoreFolder(folder), StorePathTooLong);
    EXPECT_STREQ(folder, "");
    EXPECT_FALSE(location().has_value());
}

TEST(StoreFileName, SizeCases) {
    const struct {
        bool withBuffer;
        DWORD size;
        int result;
        const char* copied;
    } cases[] = {
        {false, 0, StoreOk, "####"},
        {true, 10, StoreBufferTooSmall, "####"},
        {true, 11, StoreOk, "QDAT_1.qdb"},
        {true, 1024, StoreOk, "QDAT_1.qdb"},
    };
    for (const auto& c : cases) {
        char buffer[1024] = "####";
        DWORD required = 0;
        EXPECT_EQ(GetStoreFileName(c.withBuffer ? buffer : nullptr, c.size, &required), c.result);
        EXPECT_STREQ(buffer, c.copied) << c.size;
        EXPECT_EQ(required, c.withBuffer ? 0u : 11u) << c.size;
    }
}

TEST(GuidHex, FormatsAllFieldsInOrder) {
    char buffer[MAX_PATH];
    ASSERT_EQ(FormatGuidHex(&CLSID_KadrelTempoFilter, buffer), StoreOk);
    EXPECT_STREQ(buffer, "6C3E2A107F414B8DA2C519E0D4B7F352");
    EXPECT_STREQ(buffer, TempoAttributeKey);
    const GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 0xA, 0xFF}};
    ASSERT_EQ(FormatGuidHex(&small, buffer), StoreOk);
    EXPECT_STREQ(buffer, "00000001000200030001020304050AFF");
    ASSERT_EQ(FormatGuidHex(nullptr, buffer), StoreOk);
    EXPECT_STREQ(buffer, "");

    char tight[GuidHexSize + 1];
    std::memset(tight, '#', sizeof tight);
    EXPECT_EQ(FormatGuidHex(&small, tight, GuidHexSize - 1), StoreBufferTooSmall);
    EXPECT_EQ(tight[0], '#');
    ASSERT_EQ(FormatGuidHex(&small, tight, GuidHexSize), StoreOk);
    EXPECT_EQ(tight[GuidHexSize - 1], '\0');
    EXPECT_EQ(tight[GuidHexSize], '#');
}

}  // namespace
