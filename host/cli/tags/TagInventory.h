// Every piece of tag data in an audio file other than its BPM, read as raw bytes by
// our own small parsers (not through TagLib), so that a rewritten copy can be
// checked to hold all of it unchanged before it replaces the original. TagLib
// re-renders the tags it saves and, for some files, converts, drops or merges what
// it does not model; this is what catches that.
//
// What is taken, per container:
//   ID3v2 (MP3, and the `ID3 ` chunks of WAV and AIFF, and ahead of FLAC): how many
//     tags there are; of each, its version and extended header; of each frame other
//     than `TBPM` (`TBP` in v2.2), its flags and payload. A tag-wide
//     unsynchronisation (v2.3) is undone first.
//   ID3v1 at the end of an MP3, and every RIFF/AIFF chunk other than the audio.
//   FLAC: every metadata block but padding; the Vorbis comment as below.
//   Vorbis comments (FLAC, Ogg Vorbis, Opus): the vendor string and every field but
//     `BPM`, its name compared without regard to case (as the format defines it) and
//     its value byte for byte; Opus's binary data after the fields.
//   MP4: the `hdlr` and `keys` of every `meta` box in `moov`, its tracks and user
//     data, and every item of every `ilst` except `tmpo`.
// Items are named by what they are and the how-manieth of their kind they are, so
// moving an item within its tag (TagLib writes frames in its own order) is not a
// change; a new item in the copy is allowed (the tempo itself, or an ID3v2 tag that
// was made from an ID3v1 tag).
//
// Thread safety: plain functions over the caller's stream.
// In the tag library, in the process that writes the tag ([worker process] for acquire).
#pragma once

#include "host/cli/tags/AudioContainer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TagLib {
class IOStream;
}

namespace kadrel {

struct TagInventory {
    // name ("ID3v2 frame TIT2", "MP4 item ©nam in moov/udta/meta") → raw bytes
    std::map<std::string, std::string> items;
};

// Takes the inventory of `stream`, which holds a file of `kind`. A structure that is
// cut short is taken as far as it goes, the rest recorded as one item, so a writer
// that tidies it away is caught too. Leaves the stream position unspecified.
TagInventory takeTagInventory(TagLib::IOStream& stream, AudioContainer kind);

// One frame of an ID3v2 tag as stored: its id, flags (v2.3 and v2.4) and payload,
// the payload with any tag-wide unsynchronisation undone.
struct RawId3Frame {
    std::string id;
    std::string flags;
    std::string payload;
};

struct RawId3Tag {
    int majorVersion = 0;
    std::vector<RawId3Frame> frames;
};

// The frames of the ID3v2 tag at `offset` of `stream`; nullopt when there is none.
std::optional<RawId3Tag> readRawId3Tag(TagLib::IOStream& stream, std::uint64_t offset);

// Where the first ID3v2 tag of a WAV (or, with `bigEndian`, an AIFF) file begins:
// the contents of its first `ID3 ` or `id3 ` chunk. nullopt when it has none.
std::optional<std::uint64_t> firstId3Chunk(TagLib::IOStream& stream, bool bigEndian);

// The name of the first item of `before` that `after` lacks or holds differently;
// empty when `after` keeps them all.
std::string firstLostItem(const TagInventory& before, const TagInventory& after);

}  // namespace kadrel
