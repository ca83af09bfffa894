#include "host/cli/files/FileWalker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "host/cli/files/FileKinds.h"
#include "host/cli/files/IgnoreRules.h"
#include "host/cli/files/PathOrder.h"

namespace kadrel {

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& p : parts) out.append("/").append(p);
    return out;
}

std::string currentFolder() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// What a failed stat of a path means, for its user.
std::string statProblem(const std::string& path, int error) {
    struct stat link {};
    switch (error) {
        case ENOENT:
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
                return "a symbolic link to something that does not exist";
            return "no such file or folder";
        case EACCES: return "permission denied (a folder on the way may not be entered)";
        case ELOOP: return "too many levels of symbolic links (the links form a loop)";
        case ENOTDIR: return "a part of the path is not a folder";
        case ENAMETOOLONG: return "the path is too long";
        default: return std::strerror(error);
    }
}

struct FolderCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool hidden(const char* name) { return name[0] == '.'; }

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& o) const { return std::tie(device, inode) < std::tie(o.device, o.inode); }
};

FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

struct Candidate {
    std::string path;  // as walked, for the reading order
    std::string real;  // the track's path: the same however the file was reached
    FileId id;
    bool viaLink = false;  // reached through a symbolic link inside the walk
};

class Walker {
public:
    Walker(const std::function<bool(const std::string&)>& isAudio, IgnoreRules* ignore, WalkResult& result)
        : isAudio_(isAudio), ignore_(ignore), result_(result) {}

    void named(const std::string& given) {
        const std::string path = absolutePath(given);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return problem(given, statProblem(path, errno));
        if (S_ISDIR(st.st_mode)) {
            std::vector<Candidate> found;
            std::vector<std::pair<FileId, std::string>> above;
            IgnoreChain chain;
            if (ignore_ && path != "/")
                chain = ignore_->chainFor(path.substr(0, std::max<std::size_t>(1, path.rfind('/'))));
            // A folder named by a way through a link: its files' paths are resolved.
            folder(path, st, realPathOf(path) != path, above, chain, found);
            takeFound(found);
        } else if (S_ISREG(st.st_mode)) {
            take({path, realPathOf(path), idOf(st), false});  // a named link: path is its way
        } else {
            problem(given, "not a regular file");
        }
    }

private:
    void problem(const std::string& path, const std::string& reason) { result_.problems.push_back({path, reason}); }

    void take(Candidate c) {
        if (!taken_.insert(c.id).second) return;
        if (c.path != c.real) result_.reachedThroughLinks.emplace_back(c.path, c.real);
        result_.tracks.push_back(std::move(c.real));
    }

    // The files found under one named folder, in the reading order of the paths they
    // were found by (so listing and acquiring agree). A file found more than once goes
    // by a way that needs no link, else by the first: of its hard links, the one it
    // would go by were the symbolic links not there.
    void takeFound(std::vector<Candidate>& found) {
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return readingOrderLess(a.path, b.path); });
        std::map<FileId, std::size_t> chosen;
        for (std::size_t i = 0; i < found.size(); ++i) {
            auto [at, fresh] = chosen.emplace(found[i].id, i);
            if (!fresh && found[at->second].viaLink && !found[i].viaLink) at->second = i;
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            if (chosen.at(found[i].id) == i) take(std::move(found[i]));
    }

    // The names in folder `path` that the walk looks at (none hidden), in reading order,
    // and whether it holds an ignore file. False, with the problem recorded, when it
    // cannot be read.
    bool readNames(const std::string& path, std::vector<std::string>& names, bool& patternFile) {
        std::unique_ptr<DIR, FolderCloser> dir(::opendir(path.c_str()));
        if (!dir) return problem(path, std::string("cannot read the folder: ") + std::strerror(errno)), false;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0)
                    return problem(path, std::string("cannot read the folder: ") + std::strerror(errno)), false;
                break;
            }
            if (std::strcmp(entry->d_name, kIgnoreFileName) == 0) patternFile = true;
            if (hidden(entry->d_name)) continue;  // also "." and ".."
            names.emplace_back(entry->d_name);
        }
        // The same order on every run, so the same path wins when two lead to one file.
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return readingOrderLess(a, b); });
        return true;
    }

    // One entry `child` of folder `path`: walked when a folder, found when an audio file,
    // passed over when ignored or gone. False when the folder's entries cannot be
    // entered at all (the rest of the folder is left).
    bool entry(const std::string& path, const std::string& child, bool viaLink,
               std::vector<std::pair<FileId, std::string>>& above, IgnoreChain& chain, std::vector<Candidate>& found) {
        struct stat cs {};
        if (::stat(child.c_str(), &cs) != 0) {
            const int error = errno;
            if (error == EACCES) {
                problem(path, "cannot enter the folder: " + std::string(std::strerror(error)));
                return false;
            }
            if (error == ELOOP) result_.notes.push_back({child, "not followed: " + statProblem(child, error)});
            // A link to nothing, or a file gone since the folder was read: nothing to take.
            return true;
        }
        struct stat ls {};
        const bool link = viaLink || (::lstat(child.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode));
        if (!chain.empty() && IgnoreRules::decide(chain, child, S_ISDIR(cs.st_mode))) {
            ++result_.ignored;
            return true;
        }
        if (S_ISDIR(cs.st_mode))
            folder(child, cs, link, above, chain, found);
        else if (S_ISREG(cs.st_mode) && isAudio_(child))
            // Only a way through a link needs resolving: the rest is real already.
            found.push_back({child, link ? realPathOf(child) : child, idOf(cs), link});
        return true;
    }

    // Walks `path` (a folder with status `st`); `above` holds the folders the walk came
    // through, so that a link back to one of them is seen as the loop it is.
    void folder(const std::string& path, const struct stat& st, bool viaLink,
                std::vector<std::pair<FileId, std::string>>& above, IgnoreChain& chain, std::vector<Candidate>& found) {
        const FileId id = idOf(st);
        for (const auto& [ancestor, where] : above)
            if (!(ancestor < id) && !(id < ancestor)) {
                result_.notes.push_back({path, "not followed: it leads back to " + where + " (a loop of links)"});
                return;
            }
        // A folder reached a second way (named twice, or a link to a folder walked
        // before) holds nothing new.
        if (!walked_.insert(id).second) return;
        std::vector<std::string> names;
        bool patternFile = false;
        if (!readNames(path, names, patternFile)) return;
        above.emplace_back(id, path);
        const std::size_t chainSize = chain.size();
        if (ignore_)
            if (const IgnoreList* own = ignore_->listIn(path, patternFile)) chain.push_back(own);
        for (const std::string& name : names)
            if (!entry(path, path == "/" ? "/" + name : path + "/" + name, viaLink, above, chain, found)) break;
        chain.resize(chainSize);
        above.pop_back();
    }

    const std::function<bool(const std::string&)>& isAudio_;
    IgnoreRules* ignore_;
    WalkResult& result_;
    std::set<FileId> taken_;
    std::set<FileId> walked_;
};

}  // namespace

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::vector<std::string> parts;
    if (path[0] != '/') {
        const std::string cwd = currentFolder();
        if (cwd.empty()) return path;
        parts = components(cwd);
    }
    for (const std::string& part : components(path)) {
        if (part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
            continue;
        }
        if (parts.empty()) continue;  // "/.." is "/"
        if (parts.back() == "..") {   // kept before: not a folder
            parts.push_back(part);
            continue;
        }
        const std::string sofar = joined(parts);
        if (!isFolder(sofar)) {
            parts.push_back(part);
            continue;
        }
        const std::string real = realPath(sofar);
        if (real.empty()) {
            parts.push_back(part);
            continue;
        }
        parts = components(real);
        if (!parts.empty()) parts.pop_back();
    }
    return joined(parts);
}

std::string realPathOf(const std::string& path) {
    const std::string absolute = absolutePath(path);
    if (absolute.empty() || absolute[0] != '/') return absolute;  // no current folder to go by
    std::vector<std::string> parts = components(absolute);
    // The longest leading part that exists is resolved; the rest follows it as written.
    for (std::size_t kept = parts.size(); kept > 0; --kept) {
        const std::string real = realPath(joined({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(kept)}));
        if (real.empty()) continue;
        std::vector<std::string> out = components(real);
        out.insert(out.end(), parts.begin() + static_cast<std::ptrdiff_t>(kept), parts.end());
        return joined(out);
    }
    return absolute;
}

WalkResult collectTracks(const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& isAudio,
                         IgnoreRules* ignore) {
    WalkResult result;
    Walker walker(isAudio, ignore, result);
    for (const std::string& named : paths) walker.named(named);
    return result;
}

}  // namespace kadrel
