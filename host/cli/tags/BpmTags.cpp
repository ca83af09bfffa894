/*
 * Reads a file's tempo tag, and writes one by tagging a copy and swapping it in for the original.
 * Both entry points open the file and let inspect() sniff the container and open the tag access;
 * its verdict decides what follows. A write goes on only after the existing tag, write permission
 * and hard links have been looked at. It then records the original's audio shape and tag
 * inventory, edits the copy, parses that copy again and compares. An access borrows its stream, so
 * it must be gone before the stream closes. The set of folders already cleared is shared between
 * threads under a mutex.
 */
#include "host/cli/tags/BpmTags.h"

#include "host/cli/tags/AtomicReplace.h"
#include "host/cli/tags/BpmTagAccess.h"
#include "host/cli/tags/TagInventory.h"

#include <taglib/tfilestream.h>

#include <climits>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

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

// A name that opens the very file `fd` is open on, so TagLib reads what we hold
// even should the name be given to another file meanwhile.
std::string nameOfOpenFile(int fd, const std::string& fallback) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    return ::access(name.c_str(), F_OK) == 0 ? name : fallback;
}

// Stale temporaries are looked for once per folder in each process.
void clearStaleTemporariesOnce(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // insert() reports false for a folder already in the set. The lock ends before the folder
        // is scanned, so threads in other folders are not held up; a second thread in the same
        // folder goes on at once, perhaps while the scan still runs.
        if (!cleared.insert(folder).second) return;
    }
    removeStaleTemporaries(folder);
}

// Parses the tagged copy afresh: it must be the same container, describe the same
// audio, hold exactly the new tempo and keep every other piece of tag data. Empty
// when it does; else the reason, with `lost` set when tag data would be lost.
std::string readBackProblem(const std::string& copy, const OriginalFile& file, AudioContainer container,
                            const AudioShape& shape, const TagInventory& before, int bpm, bool& lost) {
    TagLib::FileStream stream(copy.c_str(), true);
    if (!stream.isOpen()) return "the tagged copy cannot be opened again";
    const Inspection check = inspect(stream, file.extension());
    if (check.verdict != Verdict::Taggable || check.container != container)
        return "the tagged copy did not read back as expected";
    const BpmValue value = interpretBpmText(check.access->bpmText());
    if (value.state != BpmTagState::Number || value.bpm != bpm || !(check.access->audioShape() == shape))
        return "the tagged copy did not read back as expected";
    // The inventory leaves the BPM field out, so the changed tempo itself is not reported as a
    // loss.
    const std::string item = firstLostItem(before, takeTagInventory(stream, container));
    if (item.empty()) return {};
    lost = true;
    return "its tags hold data that would not be kept (" + item + ")";
}

// Copies the file, tags the copy and puts it in place of the file.
void tagAndReplace(const OriginalFile& file, const TagInventory& before, const AudioShape& shape, int bpm,
                   StopFlag stop, TagWriteResult& result) {
    clearStaleTemporariesOnce(file.folder());
    TemporaryCopy copy;
    if (!copy.make(file, stop, result.reason)) return;
    const std::string name = containerName(result.container);
    {
        // The inner scope closes this stream, flushing what TagLib wrote, before the copy is
        // opened again for checking. The access is declared after the stream and so is destroyed
        // first.
        TagLib::FileStream stream(copy.path().c_str(), false);
        std::unique_ptr<BpmTagAccess> access =
            stream.isOpen() ? openBpmTagAccess(result.container, stream) : nullptr;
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
    result.reason = readBackProblem(copy.path(), file, result.container, shape, before, bpm, lost);
    if (!result.reason.empty()) {
        // Data that would be lost comes from the file's own tags, not from a failed attempt, so it
        // is reported as Unsupported; the other problems keep the default Failed.
        if (lost) result.outcome = TagWriteOutcome::Unsupported;
        return;
    }
    // Last look at the flag before the rename; from putInPlace() on, the write is carried through.
    if (stop != nullptr && *stop != 0) {
        result.reason = "interrupted; the file was not changed";
        return;
    }
    const ReplaceResult replaced = copy.putInPlace(file);
    // The reason is copied even on success, since a replaced file may come with a warning.
    result.reason = replaced.reason;
    if (replaced.replaced) {
        result.outcome = TagWriteOutcome::Written;
    }
}

}  // namespace

BpmTagReading readBpmTag(const std::string& path) {
    BpmTagReading reading;
    OriginalFile file;
    if (!file.open(path, reading.reason)) {
        return reading;
    }
    TagLib::FileStream stream(file.resolvedPath().c_str(), true);
    if (!stream.isOpen()) {
        reading.reason = "cannot open " + file.resolvedPath();
        return reading;
    }
    Inspection found = inspect(stream, file.extension());
    reading.container = found.container;
    reading.reason = found.reason;
    // An Unsupported file still counts as read: ok is true, supported is false and the reason is
    // filled in.
    reading.ok = found.verdict != Verdict::Unreadable;
    reading.supported = found.verdict == Verdict::Taggable;
    if (reading.supported) {
        reading.value = interpretBpmText(found.access->bpmText());
    }
    return reading;
}

TagWriteResult writeBpmTag(const std::string& path, int bpm, bool force, StopFlag stop) {
    TagWriteResult result;
    // 0 and 32768 are both turned away here, before the file is opened, so such a result carries
    // no stamp.
    if (bpm < kMinTaggedBpm || bpm > kMaxTaggedBpm) {
        result.reason = "a tempo of " + std::to_string(bpm) + " BPM cannot be tagged";
        return result;
    }
    OriginalFile file;
    if (!file.open(path, result.reason)) {
        result.stamp = file.resolvedPath().empty() ? std::nullopt : stampOf(file.resolvedPath());
        return result;
    }
    if (file.size() > kMaxFileBytes) {
        result.reason = file.resolvedPath() + " is too large to tag (over 2 GiB)";
        result.stamp = stampOf(file.resolvedPath());
        return result;
    }
    TagLib::FileStream stream(nameOfOpenFile(file.fd(), file.resolvedPath()).c_str(), true);
    Inspection found;
    if (stream.isOpen()) {
        found = inspect(stream, file.extension());
    } else {
        found.reason = "cannot open " + file.resolvedPath();
    }
    result.container = found.container;
    result.reason = found.reason;
    if (found.verdict == Verdict::Taggable) {
        result.previous = interpretBpmText(found.access->bpmText());
        // Force does not override this: with "120.00" in the file and 120 asked for, the result is
        // Kept and no copy is made.
        const bool sameTempo = result.previous.state == BpmTagState::Number && result.previous.bpm == bpm;
        const nlink_t links = file.info().st_nlink;
        if (sameTempo || (holdsTempo(result.previous) && !force)) {
            result.outcome = TagWriteOutcome::Kept;
            result.reason = keptReason(result.previous, bpm);
        } else if (!file.isWritable()) {
            result.reason = file.resolvedPath() + " is read-only";
        } else if (links > 1 && !force) {
            result.reason = "it has " + std::to_string(links) +
                            " hard links, and tagging would give this name a new file while the others keep "
                            "the old one (--force-tags tags it all the same)";
        } else {
            // The shape has to be read before the access is released. The inventory then reads raw
            // bytes through the same stream, which is still open.
            const AudioShape shape = found.access->audioShape();
            found.access.reset();
            const TagInventory before = takeTagInventory(stream, result.container);
            tagAndReplace(file, before, shape, bpm, stop, result);
        }
    } else if (found.verdict == Verdict::Unsupported) {
        result.outcome = TagWriteOutcome::Unsupported;
    } else {
        // A recognised container that fails to parse leaves this false, as does a stream that
        // would not open.
        result.formatUnknown = stream.isOpen() && found.container == AudioContainer::Unknown;
    }
    // Taken by path after the replacement, so for Written it describes the new file.
    result.stamp = stampOf(file.resolvedPath());
    return result;
}

}  // namespace kadrel
