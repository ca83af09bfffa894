// kadrel as `cmake --install` lays it out: a prefix that works wherever it is moved,
// for any user, with nothing of the build tree or the user's own setup.

#include <gtest/gtest.h>

#include "tests/e2e/Tracks.h"
#include "tests/e2e/Workspace.h"

namespace e2e {
namespace {

// Installs this build into `prefix`; a failure fails the test.
void installInto(const fs::path& prefix) {
    const RunResult r =
        runProgram({KADREL_CMAKE, "--install", KADREL_BUILD_DIR, "--prefix", prefix.string()}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
}

// The prefix is moved after installing, and the program run from there with an empty
// HOME and a bare PATH: it must find its own libraries through the moved prefix, the
// module it registers on first use as well as the FFmpeg and TagLib libraries it
// loads on demand (the FLAC file needs the one, --write-tags the other).
TEST(InstallTest, MovedPrefixAcquiresWithAnEmptyHomeAndABarePath) {
    Workspace ws;
    const fs::path installed = ws.root() / "installed";
    ASSERT_NO_FATAL_FAILURE(installInto(installed));
    const fs::path moved = ws.root() / "moved";
    fs::rename(installed, moved);
    for (const char* file :
         {"bin/kadrel", "lib/kadrel/Kadrel.ax", "lib/kadrel/Kadrel.CRL", "lib/kadrel/libNVIntrfc.so",
          "lib/kadrel/libkadrel_ffmpeg.so", "lib/kadrel/libkadrel_taglib.so", "lib/kadrel/kadrel-serve"})
        EXPECT_TRUE(fs::is_regular_file(moved / file)) << file;
    // The user unit starts the program where it was installed.
    EXPECT_NE(readBytes(moved / "lib/systemd/user/kadrel-watch.service")
                  .find("\nExecStart=" + (installed / "bin/kadrel").string() + " watch\n"),
              std::string::npos);

    writeDrumLoop(ws.music() / "loop.wav", {120, 8, 22050, 1, 16});
    writeDrumLoop(ws.root() / "source.wav", {120, 8, 22050, 1, 16});
    convert(ws.root() / "source.wav", ws.music() / "loop.flac");
    const fs::path home = ws.root() / "empty-home";
    fs::create_directories(home);
    // As "nobody" where the test may switch to it: an installed kadrel serves any user.
    const bool unprivileged = ws.runUnprivileged();
    ws.useProgram(moved / "bin" / "kadrel");

    const RunResult r =
        ws.kadrel({"acquire", "--write-tags", ws.music().string()}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin"});
    ASSERT_EQ(r.exitCode, 0) << r.describe() << (unprivileged ? "" : "(run as this test's own user)");
    ASSERT_FALSE(r.errLines().empty()) << r.describe();
    EXPECT_EQ(r.errLines()[0], "kadrel: registered the Kadrel module " + (moved / "lib/kadrel/Kadrel.ax").string());
    EXPECT_EQ(linesWith(r.outLines(), "120 BPM").size(), 2u) << r.describe();
    EXPECT_EQ(linesWith(r.outLines(), "tags: 1 written").size(), 1u) << r.describe();
    EXPECT_EQ(ws.storedTempos(), (std::map<std::string, double>{{(ws.music() / "loop.flac").string(), 120.0},
                                                                {(ws.music() / "loop.wav").string(), 120.0}}));
}

// The loader must find the program's libraries, and theirs, only where their RPATHs
// say, never in the folder the program is run from: run from a folder of libraries
// that are not libraries, kadrel (from the build and installed) still measures a FLAC
// and tags it, which loads every library it has.
TEST(InstallTest, NoLibraryIsLoadedFromTheCurrentFolder) {
    Workspace ws;
    const fs::path installed = ws.root() / "installed";
    ASSERT_NO_FATAL_FAILURE(installInto(installed));
    const fs::path here = ws.root() / "here";
    fs::create_directories(here);
    for (const char* name : {"libsqlite3.so.0", "libstdc++.so.6", "libNVIntrfc.so", "libavformat.so.59",
                             "libavcodec.so.59", "libtag.so.1", "libc.so.6"})
        writeBytes(here / name, "not a library\n");
    writeDrumLoop(ws.root() / "source.wav", {120, 8, 22050, 1, 16});
    convert(ws.root() / "source.wav", ws.music() / "loop.flac");
    for (const fs::path& program : {fs::path(kadrelProgram()), installed / "bin" / "kadrel"}) {
        const RunResult r =
            runProgram({"sh", "-c", "cd \"$1\" && exec \"$2\" acquire --force --write-tags --force-tags \"$3\"", "sh",
                        here.string(), program.string(), ws.music().string()},
                       ws.environment());
        EXPECT_EQ(r.exitCode, 0) << program << "\n" << r.describe();
        EXPECT_EQ(linesWith(r.outLines(), "120 BPM").size(), 1u) << program << "\n" << r.describe();
    }
}

}  // namespace
}  // namespace e2e
