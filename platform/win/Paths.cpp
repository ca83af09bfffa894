/*
 * Joins and trims '/'-separated paths inside the caller's buffer, working out the length of a
 * joined path before writing, so that a refused append changes nothing.
 */
#include "platform/win/Paths.h"

#include <cstring>

BOOL PathAppendA(LPSTR path, LPCSTR more) {
    if (path == nullptr || more == nullptr) return FALSE;
    std::size_t length = strnlen(path, MAX_PATH);
    if (length == static_cast<std::size_t>(MAX_PATH)) return FALSE;
    if (length == 0) {
        const std::size_t moreLength = std::strlen(more);
        if (moreLength >= static_cast<std::size_t>(MAX_PATH)) return FALSE;
        std::memcpy(path, more, moreLength + 1);
        return TRUE;
    }
    while (*more == '/') ++more;
    // Separators alone add nothing, and `path` keeps its own trailing ones.
    if (*more == '\0') return TRUE;
    std::size_t base = length;
    while (base > 1 && path[base - 1] == '/') --base;
    // The root's '/' already serves as the separator: "/" and "x" give "/x".
    const bool rootOnly = base == 1 && path[0] == '/';
    const std::size_t separator = rootOnly ? 0 : 1;
    const std::size_t moreLength = std::strlen(more);
    // "/a//" and "b": base is 2, the separator 1 and the name 1, so 4 bytes plus the terminator.
    if (base + separator + moreLength >= static_cast<std::size_t>(MAX_PATH)) return FALSE;
    if (separator != 0) path[base] = '/';
    std::memcpy(path + base + separator, more, moreLength + 1);
    return TRUE;
}

BOOL PathRemoveFileSpecA(LPSTR path) {
    if (path == nullptr || path[0] == '\0') return FALSE;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        path[0] = '\0';
        return TRUE;
    }
    // The first '/' is the root and stays, so the cut is made after it.
    if (slash == path) {
        if (path[1] == '\0') return FALSE;
        path[1] = '\0';
        return TRUE;
    }
    *slash = '\0';
    return TRUE;
}
