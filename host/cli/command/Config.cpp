// kadrel config: the settings kadrel and the module read, and where each lives.
//   config                       every setting
//   config location PATH         the library folder ("Location", read by the module)
//   config location --default    back to the default folder
//   config range LO-HI | --clear the tempo range shown, exported and tagged
//   config tentative RATIO | --clear  the alternative's score ratio that marks a tempo
//                                tentative
//   config ignore add|remove PATTERN   ignore patterns for every folder walked
//   config watch add|remove FOLDER     the folders `kadrel watch` keeps current

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cli/command/Config.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/DecimalNumber.h"
#include "host/cli/library/Library.h"
#include "host/cli/library/ListSettings.h"
#include "host/cli/library/ListedItems.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/files/FileWalker.h"
#include "host/cli/library/RangeSetting.h"
#include "host/cli/library/TempoRange.h"
#include "host/cli/library/UserSettings.h"
#include "host/cli/output/TerminalText.h"
#include "platform/win/RegistryDiagnostics.h"
#include "platform/win/ShellFolders.h"
#include "contract/StoreLocation.h"

namespace kadrel {

namespace {

const std::string kLocationWhere =
    std::string("HKEY_CURRENT_USER\\") + StoreSettingKey + ", value \"" + StoreSettingValue + "\"";
const std::string kRangeWhere = std::string("HKEY_CURRENT_USER\\") + kSettingsKey + ", value \"" + kRangeValue + "\"";
const std::string kTentativeWhere =
    std::string("HKEY_CURRENT_USER\\") + kSettingsKey + ", value \"" + kTentativeValue + "\"";

// Why `folder` cannot hold the library; empty when it can. The check writes and
// removes a file, which is the only test that also holds for root and for read-only
// mounts.
std::string unusableFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return "give an absolute path";
    if (folder.size() + 1 + std::strlen(StoreFileName) >= MAX_PATH)
        return "the path is too long: the database path must stay below " + std::to_string(MAX_PATH) + " bytes";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::string("cannot use the folder: ") + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a folder";
    std::string probe = folder + "/.kadrel-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::string("cannot write in the folder: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Who besides the owner may write in `folder`, and so could put a database of their
// making, or its log, where the library is looked for: "" for nobody.
std::string otherWriters(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "";
    if ((st.st_mode & S_IWOTH) != 0) return "every user";
    return (st.st_mode & S_IWGRP) != 0 ? "its group" : "";
}

// Throws the failure when `folder` (as the user gave it: `given`) cannot be the
// library's folder (a usage error for a relative name); a folder others may write in
// is named with a warning, and refused for root.
void checkLibraryFolder(const std::string& given, const std::string& folder) {
    if (const std::string why = unusableFolder(folder); !why.empty())
        throw CommandFailure("config location",
                             given.empty() || given[0] != '/' ? FailureKind::Usage : FailureKind::File,
                             given + ": " + why);
    const std::string writers = otherWriters(folder);
    if (writers.empty()) return;
    const std::string said = writers + " can write in this folder (chmod go-w makes it yours alone)";
    // Root's library must not be one that any user can replace.
    if (::geteuid() == 0 && writers == "every user")
        throw CommandFailure("config location", FailureKind::File, folder + ": refused: " + said);
    std::fprintf(stderr, "kadrel config location: %s: warning: %s\n", printable(folder).c_str(), said.c_str());
}

void showList(const char* label, const char* value, const char* none);

int showAll() {
    std::printf("registry:  %s\n", printable(RegistryFilePath()).c_str());
    const std::optional<std::string> location = readUserSetting(StoreSettingKey, StoreSettingValue);
    if (location) {
        std::printf(
            "location:  %s\n           (%s; the module and the host read it, and a later XDG_DATA_HOME does not change "
            "it)\n",
            printable(*location).c_str(), kLocationWhere.c_str());
    } else {
        std::printf("location:  not saved yet; the first use saves the default %s\n           (%s)\n",
                    printable(defaultLibraryFolder()).c_str(), kLocationWhere.c_str());
    }
    const std::string range = savedRangeText();
    if (range.empty())
        std::printf("range:     not set: tempos are shown as stored, from 73 to 145 BPM\n           (%s)\n",
                    kRangeWhere.c_str());
    else
        std::printf("range:     %s\n           (%s)\n", printable(range).c_str(), kRangeWhere.c_str());
    std::printf("tentative: %s (a measured tempo whose alternative scores this share of it or more)\n           (%s)\n",
                tempoNumberText(savedTentativeRatio()).c_str(), kTentativeWhere.c_str());
    showList("ignore:   ", kIgnoreValue, "none: every audio file walked is taken");
    showList("watch:    ", kWatchValue, "none: kadrel watch needs folders named");
    return kExitOk;
}

void showList(const char* label, const char* value, const char* none) {
    const std::vector<std::string> lines = savedList(value);
    if (lines.empty()) std::printf("%s %s\n", label, none);
    for (std::size_t i = 0; i < lines.size(); ++i)
        std::printf("%s %s\n", i == 0 ? label : "          ", printable(lines[i]).c_str());
}

int setLocation(const ConfigOptions& o) {
    const std::string before = Library::databasePath();
    if (o.useDefault) {
        removeUserSetting(StoreSettingKey, StoreSettingValue);
    } else {
        std::string folder = std::filesystem::path(o.value).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        checkLibraryFolder(o.value, folder);
        writeUserSetting(StoreSettingKey, StoreSettingValue, folder);
    }
    // Reading the path back goes through the module's own rule, which saves the default
    // when no location is set.
    const std::string after = Library::databasePath();
    struct stat st {};
    const bool fresh = ::stat(after.c_str(), &st) != 0;
    // A chosen folder without a library may start one, once; after that its library
    // going missing is an error, never a reason to start an empty one.
    removeUserSetting(kSettingsKey, kNewLibraryValue);
    if (!o.useDefault && fresh) Library::allowNewLibraryIn(std::filesystem::path(after).parent_path().string());
    std::printf("library database: %s%s\n", printable(after).c_str(),
                fresh && !o.useDefault ? " (none there yet: the next acquire starts it)" : "");
    if (after != before && ::stat(before.c_str(), &st) == 0) {
        if (!fresh)
            std::printf("the database there is used from now on; %s stays as it is\n", printable(before).c_str());
        else
            std::printf("the database %s stays where it is; move it to %s to keep its tempos\n",
                        printable(before).c_str(), printable(after).c_str());
    }
    return kExitOk;
}

int setRange(const ConfigOptions& o) {
    if (o.clearValue) {
        saveRange(std::nullopt);
        std::printf("range: not set: tempos are shown as stored\n");
        return kExitOk;
    }
    std::string why;
    const std::optional<TempoRange> range = TempoRange::parse(o.value, &why);
    if (!range) throw CommandFailure("config range", FailureKind::Usage, o.value + ": " + why);
    saveRange(range);
    std::printf("range: %s (tempos are shown, exported and tagged in it; the database keeps the detector's values)\n",
                range->text().c_str());
    return kExitOk;
}

// config ignore|watch add|remove ITEM. Folders are kept absolute, so the service
// finds them from wherever it starts.
int changeList(const ConfigOptions& o, const char* value, bool folders) {
    const std::string name = "config " + o.setting;
    if ((o.value != "add" && o.value != "remove") || o.item.empty())
        throw CommandFailure(name, FailureKind::Usage,
                             std::string("give add or remove, then ") + (folders ? "a folder" : "a pattern"));
    std::string item = o.item;
    if (folders) {
        item = absolutePath(item);
        if (o.value == "add" && !isFolder(item))
            throw CommandFailure(name, FailureKind::File, o.item + ": not a folder");
    }
    const bool changed = o.value == "add" ? addToList(value, item) : removeFromList(value, item);
    if (!changed) {
        std::printf("%s: %s %s\n", o.setting.c_str(), printable(item).c_str(),
                    o.value == "add" ? "is there already" : "was not there");
        return o.value == "add" ? kExitOk : kExitFailed;
    }
    std::printf("%s: %s %s\n", o.setting.c_str(), o.value == "add" ? "added" : "removed", printable(item).c_str());
    return kExitOk;
}

int setTentative(const ConfigOptions& o) {
    std::optional<double> ratio;
    if (!o.clearValue) {
        ratio = parseDecimal(o.value);
        if (!ratio || *ratio > 1)
            throw CommandFailure("config tentative", FailureKind::Usage,
                                 o.value + ": give a number from 0 to 1, e.g. 0.5");
    }
    saveTentativeRatio(ratio);
    std::printf("tentative: %s\n", tempoNumberText(savedTentativeRatio()).c_str());
    return kExitOk;
}

}  // namespace

void addConfigOptions(CLI::App& cf, ConfigOptions& config) {
    cf.add_option("setting", config.setting, "location, range, tentative, ignore or watch");
    cf.add_option("value", config.value,
                  "The folder, LO-HI, the alternative's score ratio (0 to 1, default 0.5) at which a measured tempo "
                  "is tentative, "
                  "or add|remove");
    cf.add_option("item", config.item,
                  "ignore: a pattern, as in a .kadrelignore file, for every folder walked (e.g. '*.part', "
                  "'Samples/'); watch: a folder kadrel watch keeps current");
    cf.add_flag("--default", config.useDefault, "location: back to the default folder");
    cf.add_flag("--clear", config.clearValue, "range: no range of one's own; tentative: back to 0.5");
}

int runConfig(const ConfigOptions& o) {
    if (o.setting.empty()) return showAll();
    if (o.setting == "location") {
        if (o.useDefault == !o.value.empty())
            throw CommandFailure("config location", FailureKind::Usage, "give a folder or --default");
        return setLocation(o);
    }
    if (o.setting == "range") {
        if (o.clearValue == !o.value.empty())
            throw CommandFailure("config range", FailureKind::Usage, "give LO-HI (e.g. 90-180) or --clear");
        return setRange(o);
    }
    if (o.setting == "tentative") {
        if (o.clearValue == !o.value.empty())
            throw CommandFailure("config tentative", FailureKind::Usage,
                                 "give a ratio from 0 to 1 (e.g. 0.5) or --clear");
        return setTentative(o);
    }
    if (o.setting == "ignore") return changeList(o, kIgnoreValue, false);
    if (o.setting == "watch") return changeList(o, kWatchValue, true);
    throw CommandFailure("config", FailureKind::Usage,
                         "unknown setting \"" + o.setting + "\" (settings: location, range, tentative, ignore, watch)");
}

CommandBinding configBinding() { return commandOf(addConfigOptions, runConfig); }

}  // namespace kadrel
