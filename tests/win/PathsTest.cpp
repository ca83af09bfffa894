#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/Paths.h"
#include "platform/win/UserFolders.h"

namespace {

// One input and its expected path; the tests that remove the last part leave the middle field
// empty.
struct AppendCase {
    const char* path;
    const char* more;
    const char* result;
};

TEST(Paths, AppendKeepsExactlyOneSeparator) {
    // Runs of separators at the joint shrink to one. An empty path gains none, so a relative name
    // stays relative and an absolute one stays absolute.
    const AppendCase cases[] = {
        {"/music/lib", "QDAT_1.qdb", "/music/lib/QDAT_1.qdb"},
        {"/music/lib/", "QDAT_1.qdb", "/music/lib/QDAT_1.qdb"},
        {"/music/lib", "/QDAT_1.qdb", "/music/lib/QDAT_1.qdb"},
        {"/music/lib//", "//Norvik/Lorvane", "/music/lib/Norvik/Lorvane"},
        {"", "x", "x"},
        {"", "/Norvik/Lorvane", "/Norvik/Lorvane"},
        {"/", "x", "/x"},
        {"/a", "", "/a"},
        {"a", "b", "a/b"},
    };
    for (const AppendCase& c : cases) {
        char path[MAX_PATH];
        std::strcpy(path, c.path);
        EXPECT_EQ(PathAppendA(path, c.more), TRUE) << c.path << " + " << c.more;
        EXPECT_STREQ(path, c.result) << c.path << " + " << c.more;
    }
}

TEST(Paths, AppendRefusesWhatDoesNotFitAndLeavesThePathAlone) {
    char path[MAX_PATH + 8];
    // The 8 bytes past MAX_PATH keep this marker unless a call writes too far.
    std::memset(path, 0x7E, sizeof path);
    const std::string base = "/" + std::string(249, 'b');  // 250 characters
    std::strcpy(path, base.c_str());
    EXPECT_EQ(PathAppendA(path, "123456789"), FALSE);  // 250 + 1 + 9 = 260: no room for the terminator
    EXPECT_EQ(std::string(path), base);
    EXPECT_EQ(PathAppendA(path, "12345678"), TRUE);  // 259 characters and the terminator fill MAX_PATH
    EXPECT_EQ(std::strlen(path), 259u);
    for (std::size_t i = MAX_PATH; i < sizeof path; ++i) EXPECT_EQ(path[i], 0x7E);

    char empty[MAX_PATH] = "";
    // 260 characters need 261 bytes, so even an empty path cannot take them.
    EXPECT_EQ(PathAppendA(empty, std::string(MAX_PATH, 'm').c_str()), FALSE);
    EXPECT_STREQ(empty, "");

    // No zero byte lies within MAX_PATH, so the path has no end to append to and the call must
    // refuse.
    char unterminated[MAX_PATH];
    std::memset(unterminated, 'u', sizeof unterminated);
    EXPECT_EQ(PathAppendA(unterminated, "x"), FALSE);
    EXPECT_EQ(PathAppendA(nullptr, "x"), FALSE);
}

TEST(Paths, RemoveFileSpecDropsTheLastPart) {
    const AppendCase cases[] = {
        // path, unused, result
        {"/usr/lib/Kadrel.ax", "", "/usr/lib"},
        {"/Kadrel.ax", "", "/"},
        {"Kadrel.ax", "", ""},
        {"/usr/lib/", "", "/usr/lib"},
    };
    for (const AppendCase& c : cases) {
        char path[MAX_PATH];
        std::strcpy(path, c.path);
        EXPECT_EQ(PathRemoveFileSpecA(path), TRUE) << c.path;
        EXPECT_STREQ(path, c.result) << c.path;
    }
    for (const char* unchanged : {"/", ""}) {
        char path[MAX_PATH];
        std::strcpy(path, unchanged);
        EXPECT_EQ(PathRemoveFileSpecA(path), FALSE) << unchanged;
        EXPECT_STREQ(path, unchanged);
    }
}

TEST(Paths, FolderOfAFile) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/music/lib/QDAT_1.qdb", "/music/lib"},
        {"/QDAT_1.qdb", "/"},
        {"QDAT_1.qdb", "."},  // a bare name lies in the current folder, not the root
        {"lib/QDAT_1.qdb", "lib"},
        {"/music/lib/", "/music/lib"},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
