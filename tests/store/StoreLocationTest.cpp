// Finding the database: the "Location" setting, the default folder and its write-back,
// the file name's size cases, and the hexadecimal class-identifier form.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>

#include "contract/NVDiagnostics.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/UserFolders.h"
#include "contract/StoreLocation.h"
#include "store/TempoCommit.h"
#include "tests/store/StoreTestSupport.h"

namespace {

using StoreLocation = IsolatedUser;

// The buffer is filled with '#' first, so an empty result proves that GetDatabasePath wrote a
// terminator itself. The return code is handed back only when the caller asks for it.
std::string databasePath(int* result = nullptr) {
    char path[StoreFolderSize];
    std::memset(path, '#', sizeof path);
    const int r = GetDatabasePath(path);
    if (result != nullptr) *result = r;
    return path;
}

TEST_F(StoreLocation, SettingNamesTheFolderWithOrWithoutTrailingSeparator) {
    const std::string folder = home.file("music/lib");
    // All three spellings must give the same path: any trailing separators are dropped and exactly
    // one is put before the file name.
    for (const std::string& setting : {folder, folder + "/", folder + "//"}) {
        setLocation(setting);
        int result = -1;
        EXPECT_EQ(databasePath(&result), folder + "/QDAT_1.qdb") << setting;
        EXPECT_EQ(result, StoreOk);
        EXPECT_EQ(location(), setting);  // a setting that exists is never rewritten
    }
}

TEST_F(StoreLocation, MissingSettingBecomesTheCreatedDefaultAndIsSaved) {
    // The test needs a user without the setting, or the default would never come into play.
    ASSERT_FALSE(location().has_value());
    char folder[StoreFolderSize];
    ASSERT_EQ(GetStoreFolder(folder), StoreOk);
    const std::string expected = dataFolder() + "/Norvik/Lorvane";
    EXPECT_STREQ(folder, expected.c_str());
    EXPECT_TRUE(FolderExists(expected));
    EXPECT_EQ(location(), expected);
    // This lookup finds the setting saved a moment ago and must arrive at the same folder as the
    // first one.
    EXPECT_EQ(databasePath(), expected + "/QDAT_1.qdb");
}

TEST_F(StoreLocation, UnavailableShellLookupGivesTheBareDefault) {
    // Without the shell lookup the application-data part is empty, so the default starts directly
    // at "/Norvik/Lorvane", and it is saved in that form.
    ASSERT_TRUE(PlatformSetSystemModuleAvailable("SHFolder.dll", false));
    // Starts with text in it, so the check below shows that a failed lookup clears the buffer.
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
    // The folder has 1 + (MAX_PATH - 12) = MAX_PATH - 11 characters. "/QDAT_1.qdb" adds 11, which
    // makes MAX_PATH characters and leaves no room for the terminator.
    const std::string tooLongForPath = "/" + std::string(MAX_PATH - 12, 'b');  // fits alone
    setLocation(tooLongForBuffer);
    char folder[StoreFolderSize];
    EXPECT_EQ(GetStoreFolder(folder), StorePathTooLong);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(location(), tooLongForBuffer);

    setLocation(tooLongForPath);
    // Starts as StoreOk, so the failure code must come from the call.
    int result = StoreOk;
    EXPECT_EQ(databasePath(&result), "");
    EXPECT_EQ(result, StorePathTooLong);
    EXPECT_EQ(location(), tooLongForPath);
}

// The default replaces only a setting that is absent. A setting that is there but
// cannot be used fails the lookup, saves nothing and leaves the registry as it was:
// writing the default over it would move the user's library without a word.
TEST_F(StoreLocation, SettingThatCannotBeUsedFailsAndStaysAsItIs) {
    // Each case carries a function rather than a value because the wrong-type case needs a
    // different writer, and because the setting must be put in place just before its own lookups.
    const struct {
        const char* name;
        std::function<void()> arrange;
        int result;
    } cases[] = {
        {"not a string", [] { setNumberLocation(7); }, StoreSettingWrongType},
        {"empty", [] { setLocation(""); }, StoreSettingNotAbsolute},
        {"relative", [] { setLocation("music/lib"); }, StoreSettingNotAbsolute},
        {"dot-relative", [] { setLocation("./lib"); }, StoreSettingNotAbsolute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Taken after the case is arranged and before either lookup. Comparing the file's bytes
        // catches a write to any part of the registry, not just to the location.
        const std::string before = registryBytes();
        char folder[StoreFolderSize];
        std::memset(folder, '#', sizeof folder);
        EXPECT_EQ(GetStoreFolder(folder), c.result);
        EXPECT_STREQ(folder, "");
        int result = StoreOk;
        EXPECT_EQ(databasePath(&result), "");
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(registryBytes() == before) << "the registry file changed";
        // The failed lookup must not create the default folder on disk either.
        EXPECT_FALSE(FolderExists(dataFolder() + "/Norvik/Lorvane"));
    }
}

// Another program holding the registry past its timeout is not a missing setting.
TEST_F(StoreLocation, RegistryLockedPastItsTimeoutFailsAndKeepsTheSetting) {
    const std::string folder = home.file("music/lib");
    setLocation(folder);
    // A second SQLite connection to the registry file takes the exclusive lock, so the lookup
    // below cannot read the setting and has to give up.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(RegistryFilePath().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    char found[StoreFolderSize];
    const int result = GetStoreFolder(found);
    // The error text is fetched straight after the failed lookup, before another registry call is
    // made.
    char why[1024] = {};
    DWORD needed = 0;
    NVGetLastRegistryError(why, sizeof why, &needed);
    // The lock is released before the checks, because location() has to read the registry again.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_EQ(result, StoreSettingUnreadable);
    EXPECT_STREQ(found, "");
    // The message must name the lock as the cause, which tells this failure apart from other
    // unreadable settings.
    EXPECT_NE(std::string(why).find("locked"), std::string::npos) << why;
    EXPECT_EQ(location(), folder);
    EXPECT_FALSE(FolderExists(dataFolder() + "/Norvik/Lorvane"));
}

// The folder set here has MAX_PATH - 7 characters, which fits. "/Norvik/Lorvane" adds 15, giving
// MAX_PATH + 8, so the default itself is too long.
TEST_F(StoreLocation, DefaultThatDoesNotFitIsNotSaved) {
    // An application-data folder that fits a path, but not with "/Norvik/Lorvane" added.
    const std::string deep = dataFolder() + "/" + std::string(MAX_PATH - 8 - dataFolder().size(), 'd');
    ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
    char folder[StoreFolderSize];
    EXPECT_EQ(GetStoreFolder(folder), StorePathTooLong);
    EXPECT_STREQ(folder, "");
    // The setting must remain absent: a saved path that does not fit would turn up as the user's
    // own setting in the next lookup.
    EXPECT_FALSE(location().has_value());
}

// The name has 10 characters and needs 11 bytes with its terminator, so size 10 fails and size 11
// is the smallest that works. After a failure the buffer must still hold "####", with no partial
// copy.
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
        // The needed size, 11, is reported only when no buffer is passed. With a buffer it reads
        // 0, even when that buffer was too small, so a caller has to ask for the size first.
        EXPECT_EQ(required, c.withBuffer ? 0u : 11u) << c.size;
    }
}

TEST(GuidHex, FormatsAllFieldsInOrder) {
    char buffer[MAX_PATH];
    ASSERT_EQ(FormatGuidHex(&CLSID_KadrelTempoFilter, buffer), StoreOk);
    EXPECT_STREQ(buffer, "6C3E2A107F414B8DA2C519E0D4B7F352");
    // Ties the formatter to the constant: changing the class identifier, the digit case or the
    // field order on one side only breaks this match.
    EXPECT_STREQ(buffer, TempoAttributeKey);
    // Small values show the zero padding: 0x1 becomes 00000001, 0x2 becomes 0002 and the byte 0xA
    // becomes 0A.
    const GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 0xA, 0xFF}};
    ASSERT_EQ(FormatGuidHex(&small, buffer), StoreOk);
    EXPECT_STREQ(buffer, "00000001000200030001020304050AFF");
    // A null identifier counts as success and gives an empty string; the buffer still held the
    // previous digits, so the clearing is visible.
    ASSERT_EQ(FormatGuidHex(nullptr, buffer), StoreOk);
    EXPECT_STREQ(buffer, "");

    // One byte longer than the size passed below, so that the last '#' reveals a write past the
    // end.
    char tight[GuidHexSize + 1];
    std::memset(tight, '#', sizeof tight);
    // One byte short must fail before anything is written, so the first '#' is still there.
    EXPECT_EQ(FormatGuidHex(&small, tight, GuidHexSize - 1), StoreBufferTooSmall);
    EXPECT_EQ(tight[0], '#');
    // An exact fit: the digits fill the buffer up to its last byte, which takes the terminator,
    // and the guard byte behind it stays '#'.
    ASSERT_EQ(FormatGuidHex(&small, tight, GuidHexSize), StoreOk);
    EXPECT_EQ(tight[GuidHexSize - 1], '\0');
    EXPECT_EQ(tight[GuidHexSize], '#');
}

}  // namespace
