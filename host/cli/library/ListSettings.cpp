/*
 * Keeps a list of strings in one registry value as text, one entry to a line. Adding and removing
 * both read the whole list, change it in memory and write it back through save(); a call that
 * changes nothing writes nothing.
 */
#include "host/cli/library/ListSettings.h"

#include <algorithm>

#include "host/cli/library/UserSettings.h"

namespace kadrel {

namespace {

void save(const char* value, const std::vector<std::string>& lines) {
    if (lines.empty()) return removeUserSetting(kSettingsKey, value);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    writeUserSetting(kSettingsKey, value, text);
}

}  // namespace

std::vector<std::string> savedList(const char* value) {
    const std::string text = readUserSetting(kSettingsKey, value).value_or("");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        // With no newline left, find() gives npos and min() clamps it to the size: "a\nb" still
        // yields "b", and at = 4 then ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool addToList(const char* value, const std::string& line) {
    std::vector<std::string> lines = savedList(value);
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return false;
    lines.push_back(line);
    save(value, lines);
    return true;
}

bool removeFromList(const char* value, const std::string& line) {
    std::vector<std::string> lines = savedList(value);
    if (std::erase(lines, line) == 0) return false;
    save(value, lines);
    return true;
}

}  // namespace kadrel
