// Linux inotify over whole folder trees: one watch for every folder (hidden folders and
// links to folders are not walked, as acquire's walk passes hidden ones over), new
// folders watched as their events arrive, and the kernel's events turned into paths.
//
// A watch is added to a folder before its contents are looked at, so that a file made
// meanwhile is seen either by that look or as an event. Folders moved inside the tree
// keep their watches; only the paths they stand for change (movedFolder()).
//
// [main process] only; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kadrel {

struct TreeEvent {
    enum class Kind {
        Written,    // IN_MODIFY: a write, more may follow
        Closed,     // IN_CLOSE_WRITE: a writer is done
        Created,    // IN_CREATE
        MovedFrom,  // IN_MOVED_FROM (paired with MovedTo by `cookie`)
        MovedTo,    // IN_MOVED_TO
        Deleted,    // IN_DELETE
        Overflow,   // IN_Q_OVERFLOW: events were lost
    };
    Kind kind;
    std::string path;
    bool folder = false;
    std::uint32_t cookie = 0;
};

class InotifyTree {
public:
    // Throws std::runtime_error when inotify cannot be had (the limit on instances, say).
    InotifyTree();
    ~InotifyTree();
    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;

    int fd() const { return fd_; }
    // Watches `folder` and every folder below it. False when the system's limit on
    // watches was reached (fs.inotify.max_user_watches): the folders past it go
    // unwatched.
    bool add(const std::string& folder);
    // A watched folder was moved inside the tree: the watches under `from` now stand
    // for the same names under `to`.
    void movedFolder(const std::string& from, const std::string& to);
    // Stops watching `folder` and what is below it (moved out of the tree).
    void drop(const std::string& folder);
    // The events that can be read now, without waiting.
    std::vector<TreeEvent> read();
    std::size_t watches() const { return paths_.size(); }

    // A limit of the system's, from its file under /proc/sys; 0 when unknown.
    static long limit(const char* file);

private:
    bool watchOne(const std::string& folder);

    int fd_ = -1;
    std::map<int, std::string> paths_;   // watch descriptor -> folder
    std::map<std::string, int> byPath_;  // and back
};

}  // namespace kadrel
