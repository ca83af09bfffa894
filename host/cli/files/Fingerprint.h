// What a result measured on one machine carries about its file, so that the machine
// that imports it can tell whether it still describes the file it finds there.
//
// The file identity (FileIdentity.h: device, inode, change time) names a file on one
// machine only: another machine mounts the share under another device number, a copy
// has other inodes, and copying sets a new change time. What survives a share mounted
// elsewhere and a copy that keeps modification times (cp -p, rsync -t) is the size, the
// modification time to the nanosecond and the content. Import therefore compares those:
// size, modification time, and a hash of the first and the last 64 KiB (most edits of
// an audio file, such as a new tag or a cut, change one end or the size). A file system
// that keeps coarser times than the one measured on makes the file look changed, and
// its line is skipped: the track is measured again later rather than given another
// content's tempo.
// [any thread]: taken in the [worker process] that measured a track, read back in the
// [main process] of import. Nothing keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/files/FileIdentity.h"

namespace kadrel {

struct PortableFingerprint {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::string contentHash;  // 16 hexadecimal digits

    bool operator==(const PortableFingerprint&) const = default;
};

// Bytes hashed at each end of the file.
inline constexpr std::size_t kFingerprintEdgeBytes = 64 * 1024;

// The fingerprint of the file at `path` together with its identity taken with the
// same open file; empty (errno set) when it cannot be read or is no regular file
// (EISDIR for a folder, EINVAL for anything else).
struct FileFingerprint {
    FileIdentity identity;
    PortableFingerprint portable;
};
std::optional<FileFingerprint> fingerprintOf(const std::string& path);

// Whether the file found here, `here`, is still the file a line measured. The portable
// fingerprint must match. When the line's device and inode are those of the file here
// (measured on this machine, or on a share that shows the same numbers), the whole
// identity must match too: the change time then also tells an edit that kept the size
// and the modification time somewhere the content hash does not read.
bool stillTheFileMeasured(const FileFingerprint& here, const PortableFingerprint& measured,
                          const std::optional<FileIdentity>& measuredIdentity);

}  // namespace kadrel
