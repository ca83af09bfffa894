#include "host/cli/tags/BpmTags.h"

#include "host/cli/tags/AtomicReplace.h"
#include "host/cli/tags/BpmTagAccess.h"
#include "host/cli/tags/TagInventory.h"

#include <taglib/tfilestream.h>

#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kadrel {
namespace {

// TagLib counts and indexes byte blocks with 32-bit ints in places, and many of
// the sizes in the tags it edits are 32-bit.
constexpr std::uint64_t kMaxFileBytes = INT_MAX;

// Unsupported means the container was recognised but there is nowhere in it to put the tempo.
// Unreadable covers both unrecognised bytes and a recognised container that fails to parse.
enum class Verdict { Taggable, Unsupported, Unreadable };

// What a file's bytes turned out to be, with its tag access when taggable.
struct Inspection {
    // Starting as Unreadable lets the failure returns in inspect() set just a reason.
    Verdict verdict = Verdict::Unreadable;
    AudioContainer container = AudioContainer::Unknown;
    std::unique_ptr<BpmTagAccess> access;  // borrows the inspected stream
    std::string reason;
};

Inspection inspect(TagLib::IOStream& stream, const std::string& extension) {
    Inspection result;
    result.container = sniffContainer(stream, extension);
    const std::string name = containerName(result.container);
    if (result.container == AudioContainer::Unknown) {
        result.reason = "not an audio file we recognise";
        return result;
    }
    if (!containerTakesBpmTag(result.container)) {
        result.verdict = Verdict::Unsupported;
        result.reason = name + " files have no BPM tag we write";
        return result;
    }
    // openBpmTagAccess() returns nullptr for kinds that take no tag; those have already returned
    // above, so the pointer is used here without a check.
    result.access = openBpmTagAccess(result.container, stream);
    if (!result.access->isValid()) {
        result.reason = "not a valid " + name + " file";
        result.access.reset();
        return result;
    }
    if (!result.access->hasBpmTagHome()) {
        result.verdict = Verdict::Unsupported;
        result.reason = name + " file without an ID3v2 tag; we add none to it";
        return result;
    }
    result.verdict = Verdict::Taggable;
    return result;
}

// A tag that holds a tempo someone may have chosen.
bool holdsTempo(const BpmValue& value) {
    // A tag of 0 is a Number with bpm 0 and may be replaced without force; "fast" or "127.5" is
    // Text and counts as a tempo to keep.
    return value.state == BpmTagState::Text || (value.state == BpmTagState::Number && value.bpm != 0);
}

std::string keptReason(const BpmValue& previous, int bpm) {
    if (previous.state == BpmTagState::Number && previous.bpm == bpm) {
        return "the BPM tag already holds " + std::to_string(bpm);
    }
    return "the file already has a BPM tag (" + previous.text + ")";
}

// A TagLib stream over the very file `fd` is open on (a duplicate of it, which the
// stream closes), so that TagLib reads and writes what we hold even should its name
// be given to another file meanwhile. Not open when the descriptor cannot be had.
class HeldFileStream {
public:
    HeldFileStream(int fd, bool readOnly) : duplicate_(::dup(fd)), stream_(duplicate_, readOnly) {}
    bool isOpen() { return duplicate_ >= 0 && stream_.isOpen(); }
    TagLib::IOStream& stream() { return stream_; }

private:
    int duplicate_;
    TagLib::FileStream stream_;
};

// Stale temporaries are looked for once per folder (by device and inode) in each process.
void clearStaleTemporariesOnce(const OriginalFile& file) {
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> cleared;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleared.insert({file.folderInfo().st_dev, file.folderInfo().st_ino}).second) return;
    }
    removeStaleTemporaries(file.folderFd());
}

// Parses the tagged copy afresh: it must be the same container, describe the same
// audio, hold exactly the new tempo and keep every other piece of tag data. Empty
// when it does; else the reason, with `lost` set when tag data would be lost.
std::string readBackProblem(const TemporaryCopy& copy, const OriginalFile& file, AudioContainer container,
                            const AudioShape& shape, const TagInventory& before, int bpm, bool& lost) {
    HeldFileStream held(copy.fd(), true);
    if (!held.isOpen()) return "the tagged copy cannot be opened again";
    TagLib::IOStream& stream = held.stream();
    const Inspection check = inspect(stream, file.extension());
    if (check.verdict != Verdict::Taggable || check.container != container)
        return "the tagged copy did not read back as expected";
    const BpmValue value = interpretBpmText(check.access->bpmText());
    if (value.state != BpmTagState::Number || value.bpm != bpm || !(check.access->audioShape() == shape))
        return "the tagged copy did not read back as expected";
    const std::string item = firstLostItem(before, takeTagInventory(stream, container));
    if (item.empty()) return {};
    lost = true;
    return "its tags hold data that would not be kept (" + item + ")";
}

// Copies the file, tags the copy and puts it in place of the file.
void tagAndReplace(const OriginalFile& file, const TagInventory& before, const AudioShape& shape, int bpm,
                   StopFlag stop, TagWriteResult& result) {
    reachTagWriteStep(TagWriteStep::Opened);
    clearStaleTemporariesOnce(file);
    TemporaryCopy copy;
    if (!copy.make(file, stop, result.reason)) return;
    reachTagWriteStep(TagWriteStep::Copied);
    const std::string name = containerName(result.container);
    {
        HeldFileStream held(copy.fd(), false);
        std::unique_ptr<BpmTagAccess> access =
            held.isOpen() ? openBpmTagAccess(result.container, held.stream()) : nullptr;
        if (!access || !access->isValid()) {
            result.reason = "the copy of the " + name + " file cannot be opened for tagging";
            return;
        }
        access->setBpm(bpm);
        if (!access->save()) {
            result.reason = "the tag could not be written into the " + name + " file";
            return;
        }
    }
    bool lost = false;
    result.reason = readBackProblem(copy, file, result.container, shape, before, bpm, lost);
    if (!result.reason.empty()) {
        if (lost) result.outcome = TagWriteOutcome::Unsupported;
        return;
    }
    if (stop != nullptr && *stop != 0) {
        result.reason = "interrupted; the file was not changed";
        return;
    }
    reachTagWriteStep(TagWriteStep::Tagged);
    const ReplaceResult replaced = copy.putInPlace(file);
    result.reason = replaced.reason;
    if (replaced.replaced) {
        result.outcome = TagWriteOutcome::Written;
        result.stamp = replaced.stamp;
    }
}

// Why the taggable file may not be replaced now; empty when it may.
std::string refusal(const OriginalFile& file, bool force) {
    if (!file.isWritable()) return file.resolvedPath() + " is read-only";
    if (::geteuid() == 0) {
        const std::string why = othersMayWrite(file.folderFd(), file.folderInfo());
        if (!why.empty())
            return "refusing to write tags as root in " + file.folder() + ": " + why +
                   ", so another user could swap the file for a link while it is tagged (write the tags as "
                   "that user, or let only root write the folder)";
    }
    const nlink_t links = file.info().st_nlink;
    if (links > 1 && !force)
        return "it has " + std::to_string(links) +
               " hard links, and tagging would give this name a new file while the others keep the old one "
               "(--force-tags tags it all the same)";
    return {};
}

// Decides, for a file whose BPM tag we write, whether it is kept, refused or tagged,
// and tags it in the last case.
void writeTaggable(const OriginalFile& file, TagLib::IOStream& stream, Inspection& found,
                   const TagWriteRequest& request, TagWriteResult& result) {
    result.previous = interpretBpmText(found.access->bpmText());
    const BpmValue& previous = result.previous;
    const bool sameTempo = previous.state == BpmTagState::Number && previous.bpm == request.bpm;
    const bool ours = request.ours && previous.state == BpmTagState::Number && previous.bpm == *request.ours;
    if (sameTempo || (holdsTempo(previous) && !request.force && !ours)) {
        result.outcome = TagWriteOutcome::Kept;
        result.reason = keptReason(previous, request.bpm);
        return;
    }
    result.reason = refusal(file, request.force);
    if (!result.reason.empty()) return;
    const AudioShape shape = found.access->audioShape();
    found.access.reset();
    const TagInventory before = takeTagInventory(stream, result.container);
    tagAndReplace(file, before, shape, request.bpm, request.stop, result);
}

// Whether the file opened is the one the request is meant for.
bool isExpected(const OriginalFile& file, const TagWriteRequest& request) {
    return !request.expected || (static_cast<std::uint64_t>(file.info().st_dev) == request.expected->device &&
                                 static_cast<std::uint64_t>(file.info().st_ino) == request.expected->inode);
}

}  // namespace

BpmTagReading readBpmTag(const std::string& path) {
    BpmTagReading reading;
    OriginalFile file;
    if (!file.open(path, reading.reason)) {
        return reading;
    }
    HeldFileStream held(file.fd(), true);
    if (!held.isOpen()) {
        reading.reason = "cannot open " + file.resolvedPath();
        return reading;
    }
    Inspection found = inspect(held.stream(), file.extension());
    reading.container = found.container;
    reading.reason = found.reason;
    reading.ok = found.verdict != Verdict::Unreadable;
    reading.supported = found.verdict == Verdict::Taggable;
    if (reading.supported) {
        reading.value = interpretBpmText(found.access->bpmText());
    }
    return reading;
}

TagWriteResult writeBpmTag(const TagWriteRequest& request) {
    TagWriteResult result;
    if (request.bpm < kMinTaggedBpm || request.bpm > kMaxTaggedBpm) {
        result.reason = "a tempo of " + std::to_string(request.bpm) + " BPM cannot be tagged";
        return result;
    }
    OriginalFile file;
    if (!file.open(request.path, result.reason)) {
        if (file.fd() >= 0) result.stamp = stampOf(file.fd());
        return result;
    }
    result.stamp = stampOf(file.fd());
    if (!isExpected(file, request)) {
        result.reason = file.resolvedPath() + " is no longer the file that was measured (it was replaced meanwhile)";
        return result;
    }
    if (file.size() > kMaxFileBytes) {
        result.reason = file.resolvedPath() + " is too large to tag (over 2 GiB)";
        return result;
    }
    HeldFileStream held(file.fd(), true);
    Inspection found;
    if (held.isOpen()) {
        found = inspect(held.stream(), file.extension());
    } else {
        found.reason = "cannot open " + file.resolvedPath();
    }
    result.container = found.container;
    result.reason = found.reason;
    if (found.verdict == Verdict::Taggable) {
        writeTaggable(file, held.stream(), found, request, result);
    } else if (found.verdict == Verdict::Unsupported) {
        result.outcome = TagWriteOutcome::Unsupported;
    } else {
        result.formatUnknown = held.isOpen() && found.container == AudioContainer::Unknown;
    }
    return result;
}

}  // namespace kadrel
