// Settings that hold a list of lines in the per-user registry, under
// HKEY_CURRENT_USER\SOFTWARE\Kadrel: the ignore patterns for everywhere
// (`config ignore add|remove`) and the folders `kadrel watch` keeps current
// (`config watch add|remove`). [main process]
#pragma once

#include <string>
#include <vector>

namespace kadrel {

inline constexpr const char* kIgnoreValue = "Ignore";
inline constexpr const char* kWatchValue = "Watch";

// The lines of the list `value`, in the order added; empty when none is saved.
// Throws LibraryError when the registry cannot be read.
std::vector<std::string> savedList(const char* value);
// Adds `line` at the end; false, changing nothing, when it is there already.
bool addToList(const char* value, const std::string& line);
// Removes `line`; false when it was not there.
bool removeFromList(const char* value, const std::string& line);

}  // namespace kadrel
