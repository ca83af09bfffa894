#include "host/cli/tags/BpmTags.h"

#include "host/cli/tags/AtomicReplace.h"
#include "host/cli/tags/BpmTagAccess.h"

#include <taglib/tbytevector.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>

#include <climits>
#include <memory>

namespace kadrel {
namespace {

// TagLib keeps a file in memory as a ByteVector, whose size is a 32-bit count and
// which it indexes with int in places.
constexpr std::uint64_t kMaxFileBytes = INT_MAX;

enum class Verdict { Taggable, Unsupported, Unreadable };

// What a file's bytes turned out to be, with its tag access when taggable.
struct Inspection {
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
    return value.state == BpmTagState::Text || (value.state == BpmTagState::Number && value.bpm != 0);
}

std::string keptReason(const BpmValue& previous, int bpm) {
    if (previous.state == BpmTagState::Number && previous.bpm == bpm) {
        return "the BPM tag already holds " + std::to_string(bpm);
    }
    return "the file already has a BPM tag (" + previous.text + ")";
}

// Reads the file into TagLib's memory buffer.
bool loadFile(const OriginalFile& file, TagLib::ByteVector& bytes, std::string& reason) {
    if (file.size() > kMaxFileBytes) {
        reason = file.resolvedPath() + " is too large to tag (over 2 GiB)";
        return false;
    }
    bytes = TagLib::ByteVector(static_cast<unsigned int>(file.size()), '\0');
    return file.readAll(bytes.data(), reason);
}

// Parses the tagged bytes afresh: they must be the same container, describe the
// same audio and hold exactly the new tempo before they may replace the original.
bool tagsReadBack(const TagLib::ByteVector& tagged, const OriginalFile& file, AudioContainer container,
                  const AudioShape& shape, int bpm) {
    TagLib::ByteVectorStream stream(tagged);
    const Inspection check = inspect(stream, file.extension());
    if (check.verdict != Verdict::Taggable || check.container != container) {
        return false;
    }
    const BpmValue value = interpretBpmText(check.access->bpmText());
    return value.state == BpmTagState::Number && value.bpm == bpm && check.access->audioShape() == shape;
}

// Tags the in-memory copy and puts it in place of the file.
void tagAndReplace(TagLib::ByteVectorStream& stream, BpmTagAccess& access, const OriginalFile& file,
                   int bpm, TagWriteResult& result) {
    const AudioShape shape = access.audioShape();
    access.setBpm(bpm);
    if (!access.save()) {
        result.reason = "the tag could not be written into the " + std::string(containerName(result.container)) +
                        " file";
        return;
    }
    const TagLib::ByteVector& tagged = *stream.data();
    if (!tagsReadBack(tagged, file, result.container, shape, bpm)) {
        result.reason = "the tagged copy did not read back as expected";
        return;
    }
    const ReplaceResult replaced = replaceFileAtomically(file, tagged.data(), tagged.size());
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
    reading.ok = found.verdict != Verdict::Unreadable;
    reading.supported = found.verdict == Verdict::Taggable;
    if (reading.supported) {
        reading.value = interpretBpmText(found.access->bpmText());
    }
    return reading;
}

TagWriteResult writeBpmTag(const std::string& path, int bpm, bool force) {
    TagWriteResult result;
    if (bpm < kMinTaggedBpm || bpm > kMaxTaggedBpm) {
        result.reason = "a tempo of " + std::to_string(bpm) + " BPM cannot be tagged";
        return result;
    }
    OriginalFile file;
    TagLib::ByteVector bytes;
    if (!file.open(path, result.reason) || !loadFile(file, bytes, result.reason)) {
        result.stamp = file.resolvedPath().empty() ? std::nullopt : stampOf(file.resolvedPath());
        return result;
    }
    TagLib::ByteVectorStream stream(bytes);
    bytes = TagLib::ByteVector();  // the stream holds the only copy now
    Inspection found = inspect(stream, file.extension());
    result.container = found.container;
    result.reason = found.reason;
    if (found.verdict == Verdict::Taggable) {
        result.previous = interpretBpmText(found.access->bpmText());
        const bool sameTempo = result.previous.state == BpmTagState::Number && result.previous.bpm == bpm;
        if (sameTempo || (holdsTempo(result.previous) && !force)) {
            result.outcome = TagWriteOutcome::Kept;
            result.reason = keptReason(result.previous, bpm);
        } else if (!file.isWritable()) {
            result.reason = file.resolvedPath() + " is read-only";
        } else {
            tagAndReplace(stream, *found.access, file, bpm, result);
        }
    } else if (found.verdict == Verdict::Unsupported) {
        result.outcome = TagWriteOutcome::Unsupported;
    }
    result.stamp = stampOf(file.resolvedPath());
    return result;
}

const char* outcomeName(TagWriteOutcome outcome) {
    switch (outcome) {
        case TagWriteOutcome::Written: return "written";
        case TagWriteOutcome::Kept: return "kept";
        case TagWriteOutcome::Unsupported: return "unsupported";
        case TagWriteOutcome::Failed: return "failed";
    }
    return "failed";
}

}  // namespace kadrel
