#include "host/cli/watch/Watcher.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <poll.h>

#include "host/cli/batch/Interrupt.h"
#include "host/cli/beside/BesideProgram.h"
#include "host/cli/decode/AudioProbe.h"
#include "host/cli/files/FileIdentity.h"
#include "host/cli/files/FileKinds.h"
#include "host/cli/library/ItemKeys.h"
#include "host/cli/library/IdentityRecords.h"
#include "host/cli/library/ListSettings.h"
#include "host/cli/library/Relocation.h"
#include "host/cli/output/TerminalText.h"

namespace kadrel {

namespace {

// How long a move's IN_MOVED_FROM waits for its IN_MOVED_TO. The kernel queues the two
// together; the wait only covers a read that ends between them.
constexpr auto kMovePairWait = std::chrono::milliseconds(100);

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string folderOf(const std::string& path) { return path.substr(0, std::max<std::size_t>(1, path.rfind('/'))); }

SettleQueue::Clock::duration seconds(double s) {
    return std::chrono::duration_cast<SettleQueue::Clock::duration>(std::chrono::duration<double>(s));
}

void warn(const std::string& text) {
    std::fprintf(stderr, "kadrel watch: %s\n", printable(text).c_str());
    std::fflush(stderr);
}

// A folder and what is under it, kept apart: none of `folders` lies under another.
void addFolder(std::vector<std::string>& folders, const std::string& folder) {
    for (const std::string& f : folders)
        if (isUnder(folder, f)) return;
    std::erase_if(folders, [&](const std::string& f) { return isUnder(f, folder); });
    folders.push_back(folder);
}

// A rename gives a file a new change time. A file moved is the one measured when all
// else of its identity is as recorded: the new change time is recorded, so that acquire
// does not take it for changed.
void keepIdentities(Library& library, const std::vector<std::pair<std::string, std::string>>& moves) {
    for (const auto& [oldKey, key] : moves) {
        const std::optional<FileIdentity> recorded = recordedIdentity(library, key), now = identityOf(key);
        if (!recorded || !now || *recorded == *now) continue;
        if (recorded->device == now->device && recorded->inode == now->inode && recorded->size == now->size &&
            recorded->modifiedNs == now->modifiedNs)
            recordIdentity(library, key, *now);
    }
}

}  // namespace

Watcher::Watcher(WatchSettings settings)
    : settings_(std::move(settings)),
      settle_(seconds(settings_.settleSeconds)),
      ignore_(savedList(kIgnoreValue)),
      lines_(settings_.json, settings_.range) {}

Library& Watcher::library() {
    if (!library_) library_ = std::make_unique<Library>(false);
    return *library_;
}

const std::string* Watcher::rootOf(const std::string& path) const {
    const std::string* best = nullptr;
    for (const std::string& r : settings_.roots)
        if (isUnder(path, r) && (!best || r.size() > best->size())) best = &r;
    return best;
}

// What acquire's walk of the tree would take: a regular audio file, not hidden, that
// no ignore rule passes over. The cheap tests first: a name that says it is no audio
// reads no pattern file, and only a name that says nothing has the file probed.
bool Watcher::isTrack(const std::string& path) {
    const std::string* root = rootOf(path);
    if (!root || nameOf(path).starts_with(".")) return false;
    const ExtensionKind kind = classifyExtension(path);
    if (kind == ExtensionKind::NotAudio || !isFile(path) || ignore_.check(path, false, *root)) return false;
    return kind == ExtensionKind::Audio || probeForAudio(path);
}

void Watcher::watchRoots() {
    for (const std::string& r : settings_.roots) {
        if (!exhausted_ && !tree_.add(r)) watchesRanOut();
        addFolder(scans_, r);
    }
}

void Watcher::watchesRanOut() {
    exhausted_ = true;
    nextRescan_ = Clock::now() + seconds(settings_.rescanSeconds);
    // The system's limit, or a user namespace's own where that is lower.
    long limit = InotifyTree::limit("/proc/sys/fs/inotify/max_user_watches");
    std::string name = "fs.inotify.max_user_watches";
    if (const long own = InotifyTree::limit("/proc/sys/user/max_inotify_watches");
        own > 0 && (limit <= 0 || own < limit)) {
        limit = own;
        name = "user.max_inotify_watches";
    }
    warn("out of inotify watches after " + std::to_string(tree_.watches()) + " folders (" + name + " = " +
         std::to_string(limit) + "); changes in the folders past them are found by a scan every " +
         std::to_string(std::lround(settings_.rescanSeconds)) + " s instead. Raise the limit with: sudo sysctl " +
         name + "=" + std::to_string(std::max(limit, 8192L) * 4));
}

void Watcher::lostEvents() {
    if (!overflowSaid_) {
        const long limit = InotifyTree::limit("/proc/sys/fs/inotify/max_queued_events");
        warn("the inotify event queue overflowed (fs.inotify.max_queued_events = " + std::to_string(limit) +
             "): changes were missed, so the folders are scanned again. Raise the limit with: sudo sysctl "
             "fs.inotify.max_queued_events=" +
             std::to_string(std::max(limit, 16384L) * 4));
        overflowSaid_ = true;
    }
    movedFrom_.clear();
    watchRoots();
}

void Watcher::handle(const TreeEvent& e, Clock::time_point now) {
    using Kind = TreeEvent::Kind;
    if (e.kind == Kind::Overflow) return lostEvents();
    if (nameOf(e.path) == kIgnoreFileName) {  // the rules of a folder changed: scan it with them
        ignore_.forget(folderOf(e.path));
        if (e.kind != Kind::Written) addFolder(scans_, folderOf(e.path));
        return;
    }
    switch (e.kind) {
        case Kind::Written:
            if (!e.folder && isTrack(e.path)) settle_.wrote(e.path, now);
            break;
        case Kind::Closed:
            if (isTrack(e.path)) settle_.ended(e.path, now);
            break;
        case Kind::Created: created(e, now); break;
        case Kind::MovedFrom: movedFrom_[e.cookie] = {e.path, e.folder, now + kMovePairWait}; break;
        case Kind::MovedTo: movedTo(e, now); break;
        case Kind::Deleted: gone(e.path, e.folder); break;
        case Kind::Overflow: break;
    }
}

void Watcher::created(const TreeEvent& e, Clock::time_point now) {
    if (!e.folder) {
        // A link made or a file copied in place arrives as a creation; a write that
        // follows, or the writer's close, moves its time on.
        if (isTrack(e.path)) settle_.wrote(e.path, now);
        return;
    }
    if (nameOf(e.path).starts_with(".")) return;
    // Watched first, then scanned: a file made in it meanwhile is found by one or the other.
    if (!exhausted_ && !tree_.add(e.path)) watchesRanOut();
    addFolder(scans_, e.path);
}

void Watcher::movedTo(const TreeEvent& e, Clock::time_point now) {
    const auto from = movedFrom_.find(e.cookie);
    if (from == movedFrom_.end()) {  // moved in from outside the tree
        if (e.folder) return created(e, now);
        if (isTrack(e.path)) settle_.ended(e.path, now);
        return;
    }
    const MovedOut out = from->second;
    movedFrom_.erase(from);
    moveInside(out.path, e.path, e.folder, now);
}

// A file or folder renamed inside the tree. Its items take the new names with all
// they hold; nothing is measured again. A file put in place of another (a tagger's or an
// editor's temporary renamed over the original) has no item of its own: it counts as
// written, and acquire tells by its identity whether it changed.
void Watcher::moveInside(const std::string& from, const std::string& to, bool folder, Clock::time_point now) {
    if (folder) {
        tree_.movedFolder(from, to);
        settle_.moved(from, to);
    } else {
        settle_.forget(from);
        if (!isTrack(to)) return gone(from, false);
    }
    Library& lib = library();
    std::vector<StoredTrack> items;
    if (folder)
        items = lib.all();
    else if (std::optional<StoredTrack> t = lib.find(from))
        items.push_back(*t);
    Relocation r = relocationOf(items, {from}, to);
    if (!folder && lib.find(to)) r.clashes.push_back(to);
    if (r.moves.empty() || !r.clashes.empty()) {
        if (folder)
            addFolder(scans_, to);
        else
            settle_.ended(to, now);
        return;
    }
    lib.rename(r.moves);
    keepIdentities(lib, r.moves);
    lines_.moved(from, to, r.moves.size());
}

// A file deleted or moved out of the tree: its items stay, shown missing, until prune.
void Watcher::gone(const std::string& path, bool folder) {
    if (folder)
        tree_.drop(path);
    else
        settle_.forget(path);
    Library& lib = library();
    std::size_t items = 0;
    if (folder) {
        for (const StoredTrack& t : lib.all()) items += isUnder(t.key, path) ? 1 : 0;
    } else {
        items = lib.find(path) ? 1 : 0;
    }
    if (items > 0) lines_.missing(path, items);
}

void Watcher::expireMoves(Clock::time_point now) {
    for (auto at = movedFrom_.begin(); at != movedFrom_.end();) {
        if (at->second.until > now) {
            ++at;
            continue;
        }
        const MovedOut out = at->second;
        at = movedFrom_.erase(at);
        gone(out.path, out.folder);
    }
}

void Watcher::startRunIfDue(Clock::time_point now) {
    if (run_) return;
    if (exhausted_ && now >= nextRescan_) {
        for (const std::string& r : settings_.roots) addFolder(scans_, r);
        nextRescan_ = now + seconds(settings_.rescanSeconds);
    }
    MeasureRequest request;
    request.jobs = settings_.jobs;
    if (!scans_.empty())
        request.folders = std::exchange(scans_, {});
    else
        request.files = settle_.takeDue(now);
    if (request.folders.empty() && request.files.empty()) return;
    try {
        run_ = std::make_unique<MeasureRun>(programPath(), request);
    } catch (const std::exception& e) {
        warn(e.what());
    }
}

void Watcher::takeResults() {
    std::vector<TrackOutcome> results;
    const bool more = run_->read(results);
    for (const TrackOutcome& r : results) lines_.result(r);
    if (more) return;
    const int status = run_->wait();
    run_.reset();
    if (status >= 128 && !interruptSignal()) warn("a measuring run ended with status " + std::to_string(status));
    if (!ready_ && scans_.empty()) {
        ready_ = true;
        std::string roots;
        for (const std::string& r : settings_.roots) roots += (roots.empty() ? "" : ", ") + r;
        lines_.watching(roots, tree_.watches());
    }
}

int Watcher::timeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    const auto take = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const auto& [cookie, out] : movedFrom_) take(out.until);
    // While a run is under way, files due and scans wait for it to end.
    if (!run_ && settle_.next()) take(*settle_.next());
    if (!run_ && exhausted_) take(nextRescan_);
    if (!next) return -1;  // idle: sleep until an event
    if (*next <= now) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 24 * 3600 * 1000));
}

int Watcher::run() {
    watchRoots();
    while (!interruptSignal()) {
        startRunIfDue(Clock::now());
        pollfd fds[2] = {{tree_.fd(), POLLIN, 0}, {run_ ? run_->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs(Clock::now())) < 0 && errno != EINTR) break;
        const Clock::time_point woke = Clock::now();
        try {
            for (const TreeEvent& e : tree_.read()) handle(e, woke);
            expireMoves(woke);
        } catch (const LibraryError& e) {
            // The library could not be read or written (locked past its wait, say): the
            // next scan puts right what this event would have.
            warn(e.what());
            for (const std::string& r : settings_.roots) addFolder(scans_, r);
        }
        library_.reset();
        if (run_ && fds[1].revents != 0) takeResults();
    }
    if (run_) {
        run_->stop();
        run_->wait();
    }
    return 0;
}

}  // namespace kadrel
