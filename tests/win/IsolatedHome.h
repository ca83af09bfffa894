// A fresh, private home for one test: XDG_CONFIG_HOME (where the registry lives) and
// XDG_DATA_HOME (the application-data folder) point into a new temporary folder, and
// HOME as well, so nothing outside it is read or written. Everything is restored and the
// folder removed when the object goes away.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class IsolatedHome {
public:
    IsolatedHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kadrel-win-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        set("HOME", root_ / "home");
        set("XDG_CONFIG_HOME", configHome());
        set("XDG_DATA_HOME", dataHome());
    }
    ~IsolatedHome() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path registryFile() const { return configHome() / "kadrel" / "registry.db"; }

    // Sets an environment variable for the rest of the test; an empty optional unsets it.
    void set(const std::string& name, const std::optional<std::filesystem::path>& value) {
        const char* old = getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
