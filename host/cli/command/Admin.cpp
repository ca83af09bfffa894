// kadrel register | unregister | status.

#include <cstdio>
#include <memory>
#include <string>

#include "host/cli/command/Admin.h"
#include "host/cli/command/Command.h"
#include "host/cli/library/Failure.h"
#include "host/cli/library/Library.h"
#include "host/cli/play/ModuleHost.h"
#include "host/cli/output/TerminalText.h"
#include "platform/win/Registry.h"
#include "platform/win/RegistryDiagnostics.h"
#include "contract/StoreLocation.h"

namespace kadrel {

namespace {

// The registry's own words for a file that is not a registry (RegistryDatabase.cpp).
constexpr const char* kDamagedRegistry = "is damaged or is not a registry file";

// Takes raw text: paths and registry values go through printable() here, so callers need not do it
// themselves.
void say(const std::string& line) { std::printf("%s\n", printable(line).c_str()); }

enum class LocationSource { Saved, Default, Unreadable };

// Where the library's folder comes from now, read without saving anything (the first
// lookup of the library location saves the default as the setting).
LocationSource locationSource() {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, StoreSettingKey, 0, KEY_READ, &key);
    // A missing key and, below, a missing value both mean that no location was saved. Other
    // errors, such as access denied, give Unreadable, so that a failed read is not taken for the
    // default.
    if (r == ERROR_FILE_NOT_FOUND) return LocationSource::Default;
    if (r != ERROR_SUCCESS) return LocationSource::Unreadable;
    DWORD type = 0, size = 0;
    // The null data pointer asks only whether the value exists. Its text is not fetched, and its
    // type and size are not looked at, so even an empty value counts as Saved.
    r = RegQueryValueExA(key, StoreSettingValue, nullptr, &type, nullptr, &size);
    RegCloseKey(key);
    if (r == ERROR_FILE_NOT_FOUND) return LocationSource::Default;
    return r == ERROR_SUCCESS ? LocationSource::Saved : LocationSource::Unreadable;
}

}  // namespace

std::string withRegistryHint(const std::string& message) {
    // The damage is recognised by its wording alone, so kDamagedRegistry must stay in step with
    // the text of the registry error. Other messages come back unchanged.
    if (message.find(kDamagedRegistry) == std::string::npos) return message;
    const std::string file = RegistryFilePath();
    return message + "; move " + file + " aside (for example to " + file +
           ".damaged) and run `kadrel register`, which starts a new one (the \"Location\" setting kept in it must then "
           "be set again if it was changed)";
}

int runRegister() {
    // Must be read before registerModule() replaces it. With /a/m registered and /b/m bundled, the
    // output is "registered /b/m (in place of /a/m)"; when both are the same, only the path is
    // printed.
    const Registration before = readRegistration();
    const std::string path = bundledModulePath();
    registerModule(path, true);
    if (!before.modulePath.empty() && before.modulePath != path)
        say("registered " + path + " (in place of " + before.modulePath + ")");
    else
        say("registered " + path);
    return kExitOk;
}

int runUnregister() {
    Registration reg = readRegistration();
    // A registered path is used only while its file exists; otherwise the bundled module stands in
    // for it.
    const std::string path = reg.moduleExists ? reg.modulePath : bundledModulePath();
    // Run even when nothing seems registered: it also clears what a half-done
    // registration may have left.
    registerModule(path, false);
    // reg still holds the state from before the removal, so it tells whether there was anything to
    // remove.
    if (reg.inCatalogue || !reg.modulePath.empty())
        say("unregistered " + path);
    else
        say("the Kadrel module was not registered; nothing to remove");
    return kExitOk;
}

int runStatus() {
    Registration reg = readRegistration();
    say("registry:        " + RegistryFilePath());
    // Either trace alone, a catalogue entry or a module path, leads to the detailed branch, where
    // a half-done registration shows up through placeholders such as "(no class key)".
    if (!reg.inCatalogue && reg.modulePath.empty()) {
        say("module:          not registered (kadrel registers " + bundledModulePath() + " on first use)");
    } else {
        say("module:          " + (reg.modulePath.empty() ? std::string("(no class key)") : reg.modulePath) +
            (reg.moduleExists || reg.modulePath.empty() ? "" : " (file missing)"));
        say("catalogue:       " + (reg.inCatalogue ? reg.friendlyName : std::string("(not listed)")));
        say("threading model: " + (reg.threadingModel.empty() ? std::string("-") : reg.threadingModel));
    }
    // Has to come before the Library calls below: a location lookup there may save the default,
    // and the source would then read as Saved.
    const LocationSource source = locationSource();
    if (source == LocationSource::Default) {
        // Nothing is saved yet, so nothing is created or saved here either.
        say("database:        " + Library::databasePathToRead() + " (not created yet)");
        say("location:        the default; the first acquire saves its folder as the \"Location\" setting, "
            "and from then on XDG_DATA_HOME no longer moves the library");
        return kExitOk;
    }
    const char* saved = "location:        the saved \"Location\" setting (XDG_DATA_HOME counts only until it is saved)";
    std::unique_ptr<Library> library;
    try {
        library = std::make_unique<Library>(false);
    } catch (const LibraryError& e) {
        // The lines above still help; the reason goes where errors go.
        say("database:        " + Library::databasePath() + " (cannot be used)");
        say(saved);
        throw CommandFailure(FailureKind::Library, e.what());
    }
    // A library that did not open is one of two cases. Gone means the database is missing and the
    // command fails; otherwise it is reported as not created yet and the status is still a
    // success.
    if (!library->isOpen() && Library::absence(library->path()) == Library::Absence::Gone) {
        say("database:        " + library->path() + " (missing)");
        say(saved);
        throw CommandFailure(FailureKind::Library, Library::absenceText(library->path()));
    }
    say("database:        " + library->path() + (library->isOpen() ? "" : " (not created yet)"));
    say(saved);
    // Counted only on an open library, by loading the whole track list and taking its size.
    if (library->isOpen()) say("tracks:          " + std::to_string(library->all().size()));
    return kExitOk;
}

CommandBinding registerBinding() { return commandOf(runRegister); }
CommandBinding unregisterBinding() { return commandOf(runUnregister); }
CommandBinding statusBinding() { return commandOf(runStatus); }

}  // namespace kadrel
