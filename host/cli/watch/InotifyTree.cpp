/*
 * Keeps inotify watches on whole folder trees and turns the kernel's events into TreeEvents with
 * full paths. A watch covers a single folder and its events carry a watch number, so two maps,
 * paths_ from number to path and byPath_ the other way, must change together. add() fills them,
 * read() looks names up in them. Folder changes are reported but not acted on here: the caller has
 * to answer with add(), movedFolder() or drop(), or later events are missing or carry an old path.
 */
#include "host/cli/watch/InotifyTree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cli/library/ItemKeys.h"

namespace kadrel {

namespace {

// The last three flags restrict the watch: refuse anything but a folder, do not follow a link, and
// send no events for files already unlinked but still open.
constexpr std::uint32_t kFolderMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The root is special, as plain joining would give "//name", which would not match the same path
// built elsewhere.
std::string childPath(const std::string& folder, const char* name) {
    return folder == "/" ? std::string("/") + name : folder + "/" + name;
}

struct FolderCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The folders right inside `folder` that a walk enters: not hidden, not links.
std::vector<std::string> subfolders(const std::string& folder) {
    std::vector<std::string> out;
    std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder.c_str()));
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir.get())) {
        // This also skips "." and "..", without which the walk would never end.
        if (e->d_name[0] == '.') continue;
        const std::string child = childPath(folder, e->d_name);
        if (e->d_type == DT_DIR) {
            // Some file systems do not fill in the entry type, so those entries need a stat. lstat
            // keeps links out, as DT_DIR does above.
            out.push_back(child);
        } else if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(child);
        }
    }
    return out;
}

// Overflow is tested first because it concerns the whole queue. What remains at the end is
// IN_MODIFY, a write to a file that may still be open.
TreeEvent::Kind kindOf(std::uint32_t mask) {
    if (mask & IN_Q_OVERFLOW) return TreeEvent::Kind::Overflow;
    if (mask & IN_CLOSE_WRITE) return TreeEvent::Kind::Closed;
    if (mask & IN_CREATE) return TreeEvent::Kind::Created;
    if (mask & IN_MOVED_FROM) return TreeEvent::Kind::MovedFrom;
    if (mask & IN_MOVED_TO) return TreeEvent::Kind::MovedTo;
    if (mask & IN_DELETE) return TreeEvent::Kind::Deleted;
    return TreeEvent::Kind::Written;
}

}  // namespace

// Non-blocking is what lets read() drain the queue and return; close-on-exec keeps the descriptor
// out of programs started later.
InotifyTree::InotifyTree() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("cannot use inotify: ") + std::strerror(errno));
}

InotifyTree::~InotifyTree() { ::close(fd_); }

// Reads one number from a file; 0 stands for a file that cannot be read or does not start with a
// number.
long InotifyTree::limit(const char* file) {
    std::ifstream in(file);
    long value = 0;
    return in >> value ? value : 0;
}

bool InotifyTree::watchOne(const std::string& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderMask);
    // ENOSPC means that the user's watch limit is reached, the one error reported to the caller.
    if (wd < 0) return errno != ENOSPC;  // a folder gone meanwhile is no failure
    // The kernel gives the same number again for a folder it already watches, even under a new
    // name. The old name must go first, or byPath_ would hold two paths for one watch.
    if (auto old = paths_.find(wd); old != paths_.end()) byPath_.erase(old->second);
    paths_[wd] = folder;
    byPath_[folder] = wd;
    return true;
}

bool InotifyTree::add(const std::string& folder) {
    std::vector<std::string> todo{folder};
    while (!todo.empty()) {
        const std::string next = std::move(todo.back());
        todo.pop_back();
        // The watch is set before the folder is listed, so a subfolder made in between is listed,
        // reported as an event, or both. The other order could miss it. On false, the watches set
        // so far stay.
        if (!watchOne(next)) return false;
        for (std::string& sub : subfolders(next)) todo.push_back(std::move(sub));
    }
    return true;
}

// Watches follow the folder itself through a rename, so the numbers stay valid and only the names
// change.
void InotifyTree::movedFolder(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    // The paths under a folder are among those that start with its path, which sort
    // together ("/a/b c" lies between "/a/b" and "/a/b/c", and is passed by).
    for (auto at = byPath_.lower_bound(from); at != byPath_.end() && at->first.starts_with(from);) {
        if (!isUnder(at->first, from)) {
            ++at;
            continue;
        }
        moved.emplace_back(at->first, at->second);
        at = byPath_.erase(at);
    }
    // New names go in after the walk, since "/a/bc" also starts with "/a/b" and would land in the
    // range being walked. Moving "/a/b" to "/a/bc" turns "/a/b/x" into "/a/bc" + "/x".
    for (auto& [path, wd] : moved) {
        const std::string renamed = to + path.substr(from.size());
        paths_[wd] = renamed;
        byPath_[renamed] = wd;
    }
}

void InotifyTree::drop(const std::string& folder) {
    for (auto at = byPath_.lower_bound(folder); at != byPath_.end() && at->first.starts_with(folder);) {
        if (!isUnder(at->first, folder)) {
            ++at;
            continue;
        }
        ::inotify_rm_watch(fd_, at->second);
        // Removing a watch queues an IN_IGNORED for its number; with the entry gone, read() passes
        // over that and over events still waiting for it.
        paths_.erase(at->second);
        at = byPath_.erase(at);
    }
}

std::vector<TreeEvent> InotifyTree::read() {
    std::vector<TreeEvent> events;
    // Events vary in length, with the name following the fixed part, hence the alignment here and
    // the step by e->len below.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) return events;  // EAGAIN: nothing more now
        for (char* at = buffer; at < buffer + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                events.push_back({TreeEvent::Kind::Overflow, {}, false, 0});
                continue;
            }
            if (e->mask & IN_IGNORED) {  // the folder is gone, or its watch was dropped
                if (auto p = paths_.find(e->wd); p != paths_.end()) {
                    // The path may already belong to a newer watch. If "/m/a" had watch 5 and was
                    // made again with watch 9, the late notice for 5 must leave the entry for 9
                    // alone.
                    if (auto b = byPath_.find(p->second); b != byPath_.end() && b->second == e->wd) byPath_.erase(b);
                    paths_.erase(p);
                }
                continue;
            }
            const auto folder = paths_.find(e->wd);
            // Events without a name concern the watched folder itself and not an entry in it.
            if (folder == paths_.end() || e->len == 0) continue;
            // Paths come from the maps as they are now, so events read in the same call after a
            // folder's rename still carry its old path. The cookie is what pairs a MovedFrom with
            // its MovedTo.
            events.push_back(
                {kindOf(e->mask), childPath(folder->second, e->name), (e->mask & IN_ISDIR) != 0, e->cookie});
        }
    }
}

}  // namespace kadrel
