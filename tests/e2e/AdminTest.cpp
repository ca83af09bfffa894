// kadrel register, unregister and status, and every command's answer to a registry
// that cannot be used.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

// Runs the kadrel program through a Workspace and checks exit status and message text, so wording
// and column spacing are part of what is tested. The helper works out the path of Kadrel.ax beside
// the program, which the messages must print in full. The first test is one sequence on one
// workspace: later steps rely on the registration and the stored track left by earlier ones, so
// they cannot be reordered. The second builds a new workspace for each kind of damage and runs its
// list of commands against the same broken registry.
std::string bundledModule() { return (fs::path(kadrelProgram()).parent_path() / "Kadrel.ax").string(); }

TEST(AdminTest, RegisterStatusAndUnregisterSayWhatTheyDid) {
    Workspace ws;
    RunResult before = ws.kadrel({"status"});
    ASSERT_EQ(before.exitCode, 0) << before.describe();
    EXPECT_FALSE(linesWith(before.outLines(), "not registered").empty()) << before.out;
    EXPECT_FALSE(linesWith(before.outLines(), ws.registryFile().string()).empty()) << before.out;
    // Asking for the status must not create the database: its path is printed with a note that
    // nothing is there yet.
    EXPECT_FALSE(linesWith(before.outLines(), ws.databaseFile().string() + " (not created yet)").empty()) << before.out;

    RunResult reg = ws.kadrel({"register"});
    ASSERT_EQ(reg.exitCode, 0) << reg.describe();
    EXPECT_EQ(reg.out, "registered " + bundledModule() + "\n");

    RunResult status = ws.kadrel({"status"});
    ASSERT_EQ(status.exitCode, 0) << status.describe();
    EXPECT_EQ(linesWith(status.outLines(), "module:").size(), 1u);
    EXPECT_FALSE(linesWith(status.outLines(), bundledModule()).empty()) << status.out;
    EXPECT_FALSE(linesWith(status.outLines(), "catalogue:").empty()) << status.out;
    EXPECT_TRUE(linesWith(status.outLines(), "not registered").empty()) << status.out;
    EXPECT_TRUE(linesWith(status.outLines(), "(not listed)").empty()) << status.out;

    // Acquiring finds the registered module and does not register again.
    writeDrumLoop(ws.music() / "a.wav", {120, 8, 22050, 1, 16});
    RunResult acquired = ws.kadrel({"acquire", (ws.music() / "a.wav").string()});
    ASSERT_EQ(acquired.exitCode, 0) << acquired.describe();
    EXPECT_TRUE(linesWith(acquired.errLines(), "registered").empty()) << acquired.err;
    EXPECT_FALSE(linesWith(ws.kadrel({"status"}).outLines(), "tracks:          1").empty());

    RunResult unreg = ws.kadrel({"unregister"});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.describe();
    EXPECT_EQ(unreg.out, "unregistered " + bundledModule() + "\n");
    EXPECT_FALSE(linesWith(ws.kadrel({"status"}).outLines(), "not registered").empty());

    // Unregistering twice counts as success: the status stays 0 and just the wording differs.
    RunResult again = ws.kadrel({"unregister"});
    ASSERT_EQ(again.exitCode, 0) << again.describe();
    EXPECT_FALSE(linesWith(again.outLines(), "was not registered").empty()) << again.out;

    // With nothing registered, acquire registers the module itself and says so once.
    RunResult first = ws.kadrel({"acquire", "--force", (ws.music() / "a.wav").string()});
    // The track is already stored from the acquire above, so --force makes this run take it again.
    ASSERT_EQ(first.exitCode, 0) << first.describe();
    EXPECT_EQ(linesWith(first.errLines(), "registered the Kadrel module " + bundledModule()).size(), 1u) << first.err;
}

// Every command that needs the registry refuses clearly, and none crashes.
TEST(AdminTest, DamagedOrUnreadableRegistryIsAClearErrorForEveryCommand) {
    enum class Damage { Garbage, Unreadable };
    for (const Damage damage : {Damage::Garbage, Damage::Unreadable}) {
        SCOPED_TRACE(damage == Damage::Garbage ? "garbage" : "unreadable");
        Workspace ws;
        // Permission bits do not stop root, hence the unprivileged run. The skip leaves the whole
        // test, but Garbage comes first in the list and has been checked by then.
        if (damage == Damage::Unreadable && !ws.runUnprivileged()) GTEST_SKIP() << "cannot run as an unprivileged user";
        writeDrumLoop(ws.music() / "a.wav", {120, 8, 22050, 1, 16});
        ASSERT_EQ(ws.kadrel({"acquire", (ws.music() / "a.wav").string()}).exitCode, 0);
        if (damage == Damage::Garbage) {
            std::string garbage(6000, '\0');
            // A fixed pattern, the same on each run: the bytes start 0, 138, 25 and repeat every
            // 251.
            for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
            writeBytes(ws.registryFile(), garbage);
        } else {
            ::chmod(ws.registryFile().c_str(), 0);
        }
        // The commands share one damaged registry, so register must not quietly replace it: if it
        // did, the unregister after it would succeed and fail the exit status check.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"acquire", "--force", (ws.music() / "a.wav").string()},
                                                   {"show"},
                                                   {"status"},
                                                   {"register"},
                                                   {"unregister"}}) {
            SCOPED_TRACE(args.front());
            RunResult r = ws.kadrel(args);
            EXPECT_EQ(r.exitCode, 1) << r.describe();
            ASSERT_EQ(r.errLines().size(), 1u) << r.describe();
            EXPECT_NE(r.err.find("registry"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(ws.registryFile().string()), std::string::npos) << r.err;
        }
        // The library itself was not touched.
        ::chmod(ws.registryFile().c_str(), 0644);
        EXPECT_EQ(ws.integrityCheck(), "ok");
    }
}

}  // namespace
}  // namespace e2e
