/*
 * Reads a list byte by byte into entries split at one separator, from a named file or from
 * standard input, which is left open.
 */
#include "host/cli/batch/TrackList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kadrel {

std::vector<std::string> readTrackList(const std::string& file, bool nul) {
    const bool standardInput = file == "-";
    std::FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) throw std::runtime_error("cannot read the list " + file + ": " + std::strerror(errno));
    const char separator = nul ? '\0' : '\n';
    std::vector<std::string> out;
    std::string entry;
    int c = 0;
    // c is an int so that a 0xFF byte in a name stays distinct from EOF.
    while ((c = std::fgetc(in)) != EOF) {
        if (static_cast<char>(c) == separator) {
            if (!entry.empty()) out.push_back(std::move(entry));
            entry.clear();
        } else {
            entry.push_back(static_cast<char>(c));
        }
    }
    const bool failed = std::ferror(in) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    if (!standardInput) std::fclose(in);
    if (failed) throw std::runtime_error("cannot read the list " + file + ": " + std::strerror(error));
    // Keeps a last entry that has no separator after it.
    if (!entry.empty()) out.push_back(std::move(entry));
    return out;
}

}  // namespace kadrel
