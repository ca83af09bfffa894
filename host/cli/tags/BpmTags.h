// Reading and writing the tempo (BPM) tag inside audio files, so that players and
// DJ programs see the tempo Kadrel measured.
//
// Tag kinds: ID3v2 `TBPM` for MP3 (and for WAV/AIFF that already carry an ID3v2
// tag), the `tmpo` atom for MP4/M4A, the `BPM` Vorbis comment for FLAC, Ogg Vorbis
// and Opus. The value written is a whole number.
//
// WAV and AIFF: the tempo is written only into an ID3v2 tag the file already has. We
// do not add an `ID3 ` chunk to a file without one: readers that know only the
// classic RIFF/AIFF chunks would meet a chunk they did not expect, and a damaged or
// streamed RIFF header (wrong sizes, trailing data) is where adding a chunk is least
// safe. Such a file is reported as Unsupported and left as it is.
//
// Both functions may run on several threads at once for different files.
// Read in the [worker process] (acquire, for what listing shows) and written there or in
// the [main process] (set); the tag library is loaded on first use in each.
#pragma once

#include <atomic>

#include "host/cli/tags/AudioContainer.h"
#include "host/cli/tags/BpmText.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

namespace kadrel {

// A file's modification time and size as the file system reports them.
struct FileStamp {
    std::int64_t modifiedNs = 0;  // st_mtim, in nanoseconds since 1970-01-01 UTC
    std::uint64_t size = 0;       // bytes
};

struct BpmTagReading {
    bool ok = false;  // false: the file could not be read; see `reason`
    AudioContainer container = AudioContainer::Unknown;
    bool supported = false;  // the file has a BPM tag we read and write
    BpmValue value;          // what the BPM tag holds (Absent when unsupported)
    std::string reason;      // why not ok, or why unsupported; else empty
};

// [host thread] Reads the BPM tag of the file at `path` (symbolic links followed).
// Never changes the file.
BpmTagReading readBpmTag(const std::string& path);
// [host thread] The text of the file's BPM tag as listing shows it (the number where the
// tag holds no text of its own); empty when the file has none, its kind has no BPM tag we
// read, or it cannot be read.
std::string bpmTagText(const std::string& path);

enum class TagWriteOutcome {
    Written,      // the file now carries the new tempo
    Kept,         // it already had a BPM tag and `force` was not given (or it
                  // already held this very tempo); the file was not touched
    Unsupported,  // the container has no BPM tag we write, or its tags hold data
                  // that would not be kept; not touched
    Failed,       // see `reason`; the file is as it was
};

struct TagWriteResult {
    TagWriteOutcome outcome = TagWriteOutcome::Failed;
    AudioContainer container = AudioContainer::Unknown;
    BpmValue previous;               // the BPM tag before the call (Kept: the value kept)
    std::string reason;              // why Kept, Unsupported or Failed; for Written, a
                                     // warning when the folder could not be synced
    std::optional<FileStamp> stamp;  // the file's stamp after the call (Written: the
                                     // new file's), when it could be taken
    bool formatUnknown = false;      // Failed because the file is no container we
                                     // know at all (not audio, or audio in another)
};

// Smallest and largest tempo written: what every tag kind stores and reads back
// exactly (MP4 keeps a signed 16-bit number).
constexpr int kMinTaggedBpm = 1;
constexpr int kMaxTaggedBpm = 32767;

// Raised from a signal handler to ask a tag write in progress to stop; looked at
// between pieces of work, never once the rename is under way. A lock-free atomic, since
// the handler may run on any thread of the process (the streaming thread, say) while
// the writer reads it on its own.
using StopFlag = const std::atomic<int>*;

// The file a tag write is meant for, by device and inode: the one whose tempo was
// measured.
struct FileNode {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct TagWriteRequest {
    std::string path;
    int bpm = 0;
    bool force = false;                // replace a BPM tag that is there, whoever wrote it
    std::optional<int> ours;           // the tempo kadrel last wrote into this file's tag
    std::optional<FileNode> expected;  // refuse unless the file opened is this one
    StopFlag stop = nullptr;
};

// [host thread] Writes `bpm` into the BPM tag of the file at `path`.
//
// A BPM tag that is already there, non-zero, is kept unless `force` is set: a person
// or another program may have set it. A tag that still holds `ours` (what kadrel
// last wrote there) is kadrel's own and is replaced. A tag holding 0 counts as none
// (tools write 0 for "unknown"). Nothing is written when the tag already holds `bpm`.
//
// The path is resolved once; every later step works on the descriptor of its folder
// and of the file opened in it (see AtomicReplace.h), never on the name again. With
// `expected`, the file opened must be that device and inode, else nothing is done.
//
// The file is never modified in place. It is copied, a piece at a time, to a hidden
// temporary file in the same folder (`.kadrel-tag-XXXXXX`, created with O_EXCL and
// locked while it exists) that is given the original's owner, group, permissions and
// extended attributes (POSIX ACLs are one); TagLib edits the copy through its
// descriptor, so memory does not grow with the file's size. The copy is parsed afresh
// and checked: the same container and audio, exactly the new tempo, and every other
// piece of tag data byte for byte as in the original (see TagInventory.h). Then it is
// synced and renamed over the original, provided the folder still holds the original
// under its name, unchanged since it was opened (device and inode, size,
// modification and status-change time), and the copy under its own; then the folder
// is synced. A crash at any moment leaves the old file or the new one; on any failure
// the temporary file is removed and the original stays as it was. The audio data is
// not re-encoded (Ogg pages after a grown comment header are renumbered, their
// packets untouched). Kept and Unsupported are decided before write access is looked
// at. Temporaries that killed runs left in the file's folder, and that no process
// holds, are removed first.
//
// Refused, and reported so:
//   - a file whose tags hold data TagLib would not keep as it is: Unsupported, with
//     "its tags hold data that would not be kept (WHAT)";
//   - a file other than `expected`, or one swapped for a link, or a folder on the way
//     swapped for one, at any step;
//   - run as root, a file in a folder another user may write (othersMayWrite() in
//     AtomicReplace.h): "refusing to write tags as root in FOLDER: ...";
//   - a file with further hard links (tagging would give this name a new file and
//     leave the others the old one), unless `force`;
//   - a file whose owner or group the copy cannot be given (run by another user);
//   - a file nobody may write (no write permission bit): read-only even for the
//     superuser.
// A symbolic link keeps pointing at its target, which is what gets tagged. When
// `stop` is raised the write is dropped (Failed, "interrupted") unless the rename
// has begun.
TagWriteResult writeBpmTag(const TagWriteRequest& request);

// The same, for a file with no expectations of its own.
inline TagWriteResult writeBpmTag(const std::string& path, int bpm, bool force, StopFlag stop = nullptr) {
    return writeBpmTag(TagWriteRequest{path, bpm, force, std::nullopt, std::nullopt, stop});
}

// "written", "kept", "unsupported", "failed".
const char* outcomeName(TagWriteOutcome outcome);

}  // namespace kadrel
