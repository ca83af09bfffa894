/*
 * Finds the extension by position in the path text alone; the file need not exist.
 */
#include "host/cli/decode/FileExtension.h"

#include <algorithm>

namespace kadrel {

std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // "/m/.flac" gives empty because its dot starts the name, "song." because nothing follows, and
    // "a.b/song" because the dot belongs to a folder.
    if (dot == std::string::npos || dot <= nameStart || dot + 1 == path.size()) return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

}  // namespace kadrel
