// What a path names now, following links as opening it would: a regular file, a
// folder, or nothing that can be reached. [any thread]
#pragma once

#include <string>
#include <sys/stat.h>

namespace kadrel {

inline bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kadrel
