// The "Location" setting as a user meets it: a setting that is there but cannot be
// used stops every command that needs the library, with the setting's name and what is
// wrong with it, and nothing is stored anywhere or changed in the registry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/win/Registry.h"
#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace {

using namespace e2e;

// Writes an unusable "Location" value into the registry of a new workspace for each case, then
// runs acquire, show and status and expects each to fail with the setting's name and the problem.
// inRegistryOf() makes the change from within the test process, and bytesOf() takes the registry
// file's content before and after the commands, so that any write to it shows.
constexpr const char* kSettingKey = "SOFTWARE\\Norvik Tech\\Lorvane 2";

// Runs `change` against the workspace's registry (this process's own registry code).
void inRegistryOf(Workspace& ws, const std::function<void(HKEY)>& change) {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("XDG_CONFIG_HOME", ws.configHome().c_str(), 1);
    HKEY key = nullptr;
    const LSTATUS opened = RegCreateKeyExA(HKEY_CURRENT_USER, kSettingKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened == ERROR_SUCCESS) change(key);
    if (key != nullptr) RegCloseKey(key);
    if (before != nullptr)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(opened, ERROR_SUCCESS);
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LocationTest, SettingThatCannotBeUsedIsNamedAndNothingIsStored) {
    // The byte counts include the closing null: 1 for the empty string, 4 for "lib".
    const struct {
        const char* name;
        std::function<void(HKEY)> set;
        const char* problem;
    } cases[] = {
        {"number",
         [](HKEY key) {
             const DWORD number = 5;
             RegSetValueExA(key, "Location", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
         },
         "holds a value that is not a string"},
        {"empty", [](HKEY key) { RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1); },
         "is empty"},
        {"relative",
         [](HKEY key) { RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>("lib"), 4); },
         "is \"lib\", not a full path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        writeDrumLoop(ws.music() / "a.wav", {120, 6, 22050, 1, 16});
        // Has to succeed before the setting is spoiled, so that the failures below come from the
        // setting alone.
        ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
        inRegistryOf(ws, c.set);
        // Taken after the bad value is written, so only changes made by the commands count.
        const std::string registry = bytesOf(ws.registryFile());
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acquire", (ws.music() / "a.wav").string()}, {"show"}, {"status"}}) {
            SCOPED_TRACE(args[0]);
            const RunResult r = ws.kadrel(args);
            EXPECT_NE(r.exitCode, 0) << r.describe();
            EXPECT_NE(r.err.find("\"Location\" setting"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        }
        EXPECT_TRUE(bytesOf(ws.registryFile()) == registry) << "the registry changed";
        EXPECT_FALSE(fs::exists(ws.databaseFile()));
        EXPECT_FALSE(fs::exists(ws.root() / "lib"));
        // A relative "lib" could also have been resolved against the current folder, so that place
        // is checked too.
        EXPECT_FALSE(fs::exists(fs::current_path() / "lib" / "QDAT_1.qdb"));
    }
}

}  // namespace

namespace e2e_chosen {

using namespace e2e;

// A library folder the user chose whose library has gone (a drive not mounted, the file
// moved away) is an error for every command that would write, and nothing is made
// there; choosing the folder again starts a new library on purpose.
TEST(LocationTest, AChosenFolderWhoseLibraryHasGoneIsAnErrorAndGetsNoNewLibrary) {
    Workspace ws;
    const fs::path track = ws.music() / "a.wav";
    writeDrumLoop(track, {120, 6, 22050, 1, 16});
    const fs::path drive = ws.root() / "drive" / "kadrel";
    fs::create_directories(drive);
    ASSERT_EQ(ws.kadrel({"config", "location", drive.string()}).exitCode, 0);
    ASSERT_EQ(ws.kadrel({"acquire", track.string()}).exitCode, 0);
    ASSERT_TRUE(fs::exists(drive / "QDAT_1.qdb"));
    fs::rename(drive / "QDAT_1.qdb", ws.root() / "away.qdb");

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"acquire", track.string()}, {"set", "130", track.string()}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = ws.kadrel(args);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find("no library in " + drive.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kadrel config location " + drive.string()), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(drive)) << "something was made in " << drive;
    }

    ASSERT_EQ(ws.kadrel({"config", "location", drive.string()}).exitCode, 0);
    const RunResult r = ws.kadrel({"acquire", track.string()});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{track.string(), 120.0}}));
}

// Every file and folder under `root`, each file with its size and a hash of its bytes
// (short enough to read in a failure message).
std::map<std::string, std::string> everythingUnder(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        const std::string bytes = e.is_regular_file() ? bytesOf(e.path()) : "";
        out[e.path().string()] = e.is_regular_file() ? std::to_string(bytes.size()) + " bytes, hash " +
                                                           std::to_string(std::hash<std::string>{}(bytes))
                                                     : "folder";
    }
    return out;
}

// Commands that only read leave no trace: no registry file, no saved setting, no data
// folder, no database; without a library they say there is none and where it would be.
TEST(LocationTest, ReadingCommandsCreateNothing) {
    const std::vector<std::vector<std::string>> commands = {
        {"show"}, {"show", "--json"}, {"report", "-o", "page.html"}, {"config"}, {"status"}};
    for (const bool registered : {false, true}) {
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args[0] + (registered ? " after register" : " on first use"));
            Workspace ws;
            if (registered) {
                ASSERT_EQ(ws.kadrel({"register"}).exitCode, 0);
            }
            const auto before = everythingUnder(ws.root());
            std::vector<std::string> run = args;
            if (args[0] == "report") run[2] = (ws.root() / "page.html").string();
            const RunResult r = ws.kadrel(run);
            EXPECT_EQ(r.exitCode, 0) << r.describe();
            EXPECT_EQ(everythingUnder(ws.root()), before);
            if (args.size() == 1 || args[0] == "report") {
                EXPECT_NE(r.out.find(ws.databaseFolder().string()), std::string::npos) << r.out;
            }
        }
    }
}

// `config location` names a folder that other users may write in (refused for root when
// every user may), and a config folder it cannot make, with the folder and the reason.
TEST(LocationTest, ConfigLocationNamesFoldersOthersMayWriteAndConfigFoldersItCannotMake) {
    const bool root = ::geteuid() == 0;
    const struct {
        fs::perms mode;
        int exitCode;
        const char* words;  // on stderr; "" for nothing
    } cases[] = {
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, 0, ""},
        {fs::perms::owner_all | fs::perms::group_all, 0, "warning: its group can write in this folder"},
        {fs::perms::all, root ? 1 : 0, root ? "refused: every user can write" : "warning: every user can write"},
    };
    for (const auto& c : cases) {
        Workspace ws;
        const fs::path folder = ws.root() / "lib";
        fs::create_directories(folder);
        fs::permissions(folder, c.mode);
        SCOPED_TRACE(c.words);
        const RunResult r = ws.kadrel({"config", "location", folder.string()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.describe();
        if (*c.words == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(folder.string() + ": " + c.words), std::string::npos) << r.err;
        }
        EXPECT_EQ(ws.kadrel({"status"}).out.find(folder.string()) != std::string::npos, c.exitCode == 0);
    }

    Workspace ws;
    writeBytes(ws.root() / "not a folder", "");
    fs::create_directories(ws.root() / "lib");
    const RunResult r = ws.kadrel({"config", "location", (ws.root() / "lib").string()},
                                  {"XDG_CONFIG_HOME=" + (ws.root() / "not a folder").string()});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("cannot create its folder " + (ws.root() / "not a folder" / "kadrel").string() + ": " +
                         std::strerror(ENOTDIR)),
              std::string::npos)
        << r.err;
}

}  // namespace e2e_chosen
