// One whole-program test's private world: a fresh temporary folder holding the music
// the test makes, and the config, data and home folders that the `kadrel` runs of the
// test use (XDG_CONFIG_HOME, XDG_DATA_HOME and HOME point there, so nothing outside is
// read or written). Removed with everything in it when the test ends.
//
// Runs go to the `kadrel` program of this build. A test that must run it without
// privileges calls runUnprivileged(): from then on, when the test runs as root, the
// folder belongs to the user "nobody" and every run is made as that user (with
// setpriv), so permission bits are obeyed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ProgramRun.h"

namespace e2e {

namespace fs = std::filesystem;

// What `kadrel show --json` reports for one item.
struct StoredItem {
    std::optional<double> tempo;          // as the database holds it
    std::optional<std::string> acquired;  // "YYYY-MM-DD HH:MM:SS"
    std::optional<int> tag;               // the file's BPM tag, when it holds a number
    std::string file;                     // "present", "missing" or "unknown"
};

class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& root() const { return root_; }
    fs::path music() const { return root_ / "music"; }
    fs::path configHome() const { return root_ / "config"; }
    fs::path dataHome() const { return root_ / "data"; }
    fs::path databaseFolder() const { return dataHome() / "Norvik" / "Lorvane"; }
    fs::path databaseFile() const { return databaseFolder() / "QDAT_1.qdb"; }
    fs::path registryFile() const { return configHome() / "kadrel" / "registry.db"; }

    // The environment of every run: the test's own, with the three folders replaced.
    std::vector<std::string> environment() const;

    // False when the test runs as root and cannot switch to "nobody", or "nobody"
    // could not enter the workspace; the test should then skip. Runs from then on
    // use a copy of the program (and what it loads) inside the workspace, since
    // the build itself may lie in a folder that "nobody" cannot enter.
    bool runUnprivileged();
    // The program the runs start: kadrelProgram(), or its copy once unprivileged.
    const fs::path& program() const { return program_; }
    // Runs from then on start `program` instead (a copy made by the test).
    void useProgram(const fs::path& program) { program_ = program; }

    // Runs `kadrel args...` and waits for it; `extra` ("NAME=value") entries are
    // added to the environment, replacing ones of the same name; standard input is
    // read from the file `input`.
    RunResult kadrel(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
                     const fs::path& input = "/dev/null");
    // Starts `kadrel args...` in a process group of its own, `extra` as for kadrel().
    std::unique_ptr<BackgroundRun> startKadrel(const std::vector<std::string>& args,
                                               const std::vector<std::string>& extra = {});

    // What `kadrel show --json` says, by item key (each key's exact bytes). Fails the test
    // through an exception when the command fails or its output does not parse.
    std::map<std::string, StoredItem> stored();
    // The tempos only, for comparing whole libraries.
    std::map<std::string, double> storedTempos();

    // "ok" when `sqlite3 DB "PRAGMA integrity_check"` finds the database sound; else
    // what it printed.
    std::string integrityCheck();

private:
    std::vector<std::string> commandFor(const std::vector<std::string>& args);

    fs::path root_;
    fs::path program_;
    bool unprivileged_ = false;  // runs go through setpriv as "nobody"
};

// The `kadrel` program of this build.
std::string kadrelProgram();

}  // namespace e2e
