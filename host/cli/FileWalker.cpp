/*
 * Expands the named paths into one list of tracks without duplicates. collectTracks makes each
 * path absolute, then takes a file directly or hands a folder to walkFolder, which appends to the
 * same list. Duplicates are removed at the end, over files and folders together. A path that
 * cannot be used becomes a problem entry and the rest go on.
 */
#include "host/cli/FileWalker.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace kadrel {

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    // Works on the text alone: in /music, "./a/../b.mp3" becomes "/music/b.mp3". Equal spellings
    // matter because duplicates are found by comparing strings.
    return p.lexically_normal().string();
}

namespace {

bool hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

void walkFolder(const fs::path& root, const std::function<bool(const std::string&)>& isAudio,
                std::vector<std::string>& found, std::vector<WalkProblem>& problems) {
    std::error_code ec;
    auto options = fs::directory_options::skip_permission_denied;
    fs::recursive_directory_iterator it(root, options, ec), end;
    if (ec) {
        problems.push_back({root.string(), "cannot read folder: " + ec.message()});
        return;
    }
    std::vector<std::string> files;
    for (; it != end; it.increment(ec)) {
        if (ec) {
            problems.push_back({it->path().string(), "cannot read folder: " + ec.message()});
            ec.clear();
            continue;
        }
        if (hidden(it->path())) {
            // Skipping the entry alone would still let the walk descend and take the visible files
            // inside a hidden folder.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().lexically_normal().string();
        if (isAudio(path)) files.push_back(path);
    }
    // Directory iteration has no defined order. Only this folder's files are sorted, so the order
    // of the named paths survives.
    std::sort(files.begin(), files.end());
    found.insert(found.end(), files.begin(), files.end());
}

}  // namespace

WalkResult collectTracks(const std::vector<std::string>& paths,
                         const std::function<bool(const std::string&)>& isAudio) {
    WalkResult result;
    std::vector<std::string> ordered;
    for (const std::string& named : paths) {
        const fs::path p(absolutePath(named));
        std::error_code ec;
        // status follows symbolic links, so a named link to a file or folder is treated as its
        // target.
        const fs::file_status st = fs::status(p, ec);
        if (ec || !fs::exists(st)) {
            result.problems.push_back({named, "no such file or folder"});
        } else if (fs::is_directory(st)) {
            walkFolder(p, isAudio, ordered, result.problems);
        } else if (fs::is_regular_file(st)) {
            ordered.push_back(p.string());
        } else {
            result.problems.push_back({named, "not a regular file"});
        }
    }
    std::set<std::string> seen;
    // The first mention keeps its place: naming b.mp3 and then its folder, which also holds a.mp3,
    // gives b.mp3, a.mp3.
    for (std::string& t : ordered)
        if (seen.insert(t).second) result.tracks.push_back(std::move(t));
    return result;
}

}  // namespace kadrel
