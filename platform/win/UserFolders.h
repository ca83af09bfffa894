// The per-user base folders that stand in for the platform's profile folders, and
// creation of a folder with its parents. Setting XDG_CONFIG_HOME and XDG_DATA_HOME
// isolates a run completely: nothing below reads any other location.
#pragma once

#include <string>

// [any thread] The folder named by an XDG base variable: the variable's value when it
// holds an absolute path, else $HOME followed by `homeRelative` (".config",
// ".local/share"). Empty when neither gives a folder.
std::string XdgBaseFolder(const char* variable, const char* homeRelative);

// [any thread] $XDG_CONFIG_HOME, default ~/.config: where the registry file lives.
std::string UserConfigFolder();

// [any thread] $XDG_DATA_HOME, default ~/.local/share: the roaming application-data folder.
std::string UserDataFolder();

// [any thread] Creates `path` and every missing parent (mode 0700 for new folders).
// Returns 0 when the folder exists afterwards, else the errno value of the failure
// (ENOTDIR when a part of the path is not a folder).
int CreateFolders(const std::string& path);

// [any thread] True when `path` names an existing folder.
bool FolderExists(const std::string& path);

// [any thread] The folder part of a file's path, as text: "." for a bare file name,
// "/" for a file in the root, else everything before the last "/".
std::string FolderOf(const std::string& path);
